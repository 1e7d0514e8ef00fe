// Metric field levels by their bytes: CompactInt, block headers and value encodings, block
// closing and rolling, and the flush that learns and patches in the header already stored.
#include "flow/metrics/FieldLevel.h"

#include <string>
#include <vector>

#include "flow/serialize/CompactInt.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"
#include "support/LiteralBytes.h"

namespace {

using StringLevel = FieldLevel<Standalone<StringRef>>;
using DoubleLevel = FieldLevel<double>;

const std::string emptyHeader = bytes("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0");

std::string compact(int32_t v) {
	std::string out;
	CompactInt(v).write(out);
	return out;
}

void logText(StringLevel& level, const char* text, uint64_t time, bool& overflow) {
	int64_t written = 0;
	level.log(Standalone<StringRef>(StringRef(std::string(text))), time, overflow, written);
}

// Answers one stored block (or none) for every prefix.
class OneBlockDB final : public IMetricDB {
public:
	Optional<Standalone<StringRef>> stored;
	std::vector<std::string> asked;
	Future<Optional<Standalone<StringRef>>> readLastBlock(std::string keyPrefix) override {
		asked.push_back(keyPrefix);
		return stored;
	}
	Future<Void> commit(const MetricBatch&) override { return Void(); }
};

MetricKeyRef testKey() {
	MetricKeyRef key;
	key.prefix = "m"_sr;
	key.name = MetricNameRef("T"_sr, "N"_sr, "I"_sr);
	key.fieldName = "F"_sr;
	key.fieldType = "String"_sr;
	key.level = 2;
	return key;
}

} // namespace

TEST_CASE("/flow/TDMetric/CompactInt") {
	struct Case {
		int32_t value;
		std::string encoded;
	};
	const Case cases[] = {
	    {0, "\x80"},
	    {1, "\x81"},
	    {63, "\xbf"},
	    {64, "\xc0\x40"},
	    {127, "\xc0\x7f"},
	    {8192, bytes("\xe0\x20\x00")},
	    {-1, "\x7f"},
	    {-64, "\x40"},
	    {-65, "\x3f\xbf"},
	    {2147483647, "\xf8\x7f\xff\xff\xff"},
	    {-2147483647 - 1, bytes("\x07\x80\x00\x00\x00")},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(compact(c.value), c.encoded);
		BinaryReader reader(c.encoded.data(), int(c.encoded.size()), Unversioned());
		ASSERT_EQ(CompactInt::read(reader).value, c.value);
		ASSERT(reader.empty());
	}
	co_return Void();
}

TEST_CASE("/flow/TDMetric/FieldLevel/encodings") {
	bool overflow = false;
	StringLevel strings;
	ASSERT_EQ(strings.metrics.back().writer, emptyHeader);
	logText(strings, "abc", 5, overflow);
	logText(strings, "abd", 6, overflow);
	logText(strings, "abd", 7, overflow);
	ASSERT_EQ(strings.metrics.back().writer, emptyHeader + "\x80\x83"
	                                                       "abc"
	                                                       "\x82\x81"
	                                                       "d"
	                                                       "\x83\x80");
	ASSERT_EQ(strings.metrics.back().start, 5u);
	ASSERT(!overflow);

	DoubleLevel doubles;
	int64_t written = 0;
	doubles.log(1.0, 1, overflow, written);
	ASSERT_EQ(written, 8);
	ASSERT_EQ(doubles.metrics.back().writer, emptyHeader + bytes("\0\0\0\0\0\0\xf0\x3f"));

	FieldLevel<int64_t> times;
	for (int64_t t : {1000, 1003, 998})
		times.log(t, uint64_t(t), overflow, written);
	ASSERT_EQ(times.metrics.back().writer.substr(17), "\xd0\x0f\x06\x09");
	FieldHeader<int64_t> timesEnd = FieldLevel<int64_t>::headerAtEnd(StringRef(times.metrics.back().writer));
	ASSERT_EQ(timesEnd.count, 3);
	ASSERT_EQ(timesEnd.sum, 3001);

	// A stored string block (1, 2, 6) holding ab and abcd ends at (1, 4, 12).
	std::string block = bytes("\x01\x02\0\0\0\0\0\0\0\x06\0\0\0\0\0\0\0") + "\x80\x82"
	                                                                        "ab"
	                                                                        "\x82\x82"
	                                                                        "cd";
	FieldHeader<Standalone<StringRef>> end = StringLevel::headerAtEnd(StringRef(block));
	ASSERT_EQ(end.count, 4);
	ASSERT_EQ(end.sum, 12);

	DoubleLevel::patchHeader(doubles.metrics.back().writer, FieldHeader<double>{1, 3, 2.5});
	FieldHeader<double> patched = DoubleLevel::headerAtEnd(StringRef(doubles.metrics.back().writer));
	ASSERT_EQ(patched.count, 4);
	ASSERT_EQ(patched.sum, 3.5);
	co_return Void();
}

TEST_CASE("/flow/TDMetric/FieldLevel/blocks") {
	ScopedFlowKnob<int64_t> smallBlocks(&FlowKnobs::MAX_METRIC_SIZE, 20);
	bool overflow = false;
	StringLevel level;
	level.nextBlock(3);
	level.roll(3);
	ASSERT_EQ(level.metrics.size(), 1u);

	// 17 header bytes + 5 take the block past 20 bytes: the next value still goes in, and overflows.
	logText(level, "abc", 10, overflow);
	ASSERT(!overflow);
	logText(level, "x", 11, overflow);
	ASSERT(overflow);
	level.nextBlock(12);
	level.nextBlock(13);
	ASSERT_EQ(level.metrics.size(), 2u);
	ASSERT_EQ(level.metrics[0].rollTime, 12u);
	// The new block's header counts the two values before it; the encoder starts afresh.
	ASSERT_EQ(level.metrics[1].writer, bytes("\x01\x02\0\0\0\0\0\0\0\x04\0\0\0\0\0\0\0"));
	logText(level, "x", 14, overflow);
	ASSERT_EQ(level.metrics[1].writer.substr(17), "\x80\x81x");

	// A roll continues the block in an append block; the encoder carries on across the seam.
	level.roll(15);
	ASSERT_EQ(level.metrics.back().appendStart, 14u);
	overflow = false;
	logText(level, "x", 16, overflow);
	ASSERT_EQ(level.metrics.back().writer, "\x81\x80");
	ASSERT(!overflow);
	co_return Void();
}

TEST_CASE("/flow/TDMetric/FieldLevel/flush") {
	MetricKeyRef key = testKey();
	bool overflow = false;
	for (bool stored : {false, true}) {
		Reference<StringLevel> level = makeReference<StringLevel>();
		MetricBatch batch;
		level->flush(key, 100, batch);
		ASSERT(batch.callbacks.empty());

		logText(*level, "ab", 10, overflow);
		level->nextBlock(20);
		logText(*level, "abcd", 30, overflow);
		level->roll(40);
		logText(*level, "e", 50, overflow);
		level->flush(key, 45, batch);
		ASSERT_EQ(batch.callbacks.size(), 1u);
		ASSERT(batch.inserts.empty() && batch.appends.empty());

		OneBlockDB db;
		if (stored) db.stored = Standalone<StringRef>(StringRef(emptyHeader + "\x80\x83xyz"));
		MetricBatch out;
		co_await batch.callbacks[0](&db, out);
		ASSERT(db.asked == std::vector<std::string>{key.packDataKey()});
		ASSERT_EQ(out.inserts.size(), 2u);
		ASSERT_EQ(out.inserts[0].first, key.packDataKey(10));
		ASSERT_EQ(out.inserts[1].first, key.packDataKey(30));
		ASSERT(out.appends.empty());
		// Both queued blocks were written before the stored header was known, so both get it
		// added; the block opened afterwards already counts it.
		int64_t base = stored ? 1 : 0;
		ASSERT_EQ(StringLevel::headerAtEnd(StringRef(out.inserts[0].second)).count, base + 1);
		ASSERT_EQ(StringLevel::headerAtEnd(StringRef(out.inserts[1].second)).count, base + 2);

		level->nextBlock(60);
		logText(*level, "f", 70, overflow);
		MetricBatch later;
		level->flush(key, 65, later);
		ASSERT(later.callbacks.empty());
		ASSERT_EQ(later.appends.size(), 1u);
		ASSERT_EQ(later.appends[0].first, key.packDataKey(30));
		ASSERT_EQ(later.inserts.size(), 0u);
		ASSERT_EQ(level->metrics.size(), 1u);
		ASSERT_EQ(StringLevel::headerAtEnd(StringRef(level->metrics[0].writer)).count, base + 4);
	}
	co_return Void();
}
