// Time-series metric plumbing by example: tuple integers and key layouts, the back-pressure levels,
// the roll threshold, and the block and file-name texts.
#include "flow/metrics/TDMetric.h"

#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "support/LiteralBytes.h"

namespace {

class CountingMetric final : public BaseMetric {
public:
	explicit CountingMetric(const MetricNameRef& name) : BaseMetric(name) {}
	void rollMetric(uint64_t t) override { rolledAt.push_back(t); }
	void flushData(const MetricKeyRef&, uint64_t, MetricBatch&) override {}
	void onEnable() override {}
	std::vector<uint64_t> rolledAt;
};

std::string integerBytes(int64_t value) {
	std::string key;
	appendTupleInteger(key, value);
	return key;
}

} // namespace

TEST_CASE("/flow/TDMetric/keys") {
	ASSERT_EQ(integerBytes(0), bytes("\x14"));
	ASSERT_EQ(integerBytes(255), "\x15\xff");
	ASSERT_EQ(integerBytes(256), bytes("\x16\x01\x00"));
	ASSERT_EQ(integerBytes(-1), "\x13\xfe");

	MetricKeyRef key;
	key.prefix = "p/"_sr;
	key.name = MetricNameRef("T"_sr, "N"_sr, "I"_sr);
	key.instance = "X"_sr;
	const std::string namePart = bytes("\x01N\x00\x01T\x00\x01X\x00\x01I\x00");
	ASSERT_EQ(key.packDataKey(), "p/" + bytes("\x01TDMetricData\x00") + namePart + "\x14");
	ASSERT_EQ(key.packDataKey(0), "p/" + bytes("\x01TDMetricData\x00") + namePart + "\x14\x14");
	ASSERT_EQ(key.packLatestKey(), "p/" + bytes("\x01TDMetricsLastValue\x00") + namePart);
	key.fieldName = "F"_sr;
	ASSERT(!key.isField());
	bool refused = false;
	try {
		key.packFieldRegKey();
	} catch (Error& e) {
		refused = e.code() == error_code_internal_error;
	}
	ASSERT(refused);
	key.fieldType = "Int64"_sr;
	ASSERT(key.packDataKey().find(bytes("\x01TDFieldData\x00")) == 2);
	ASSERT_EQ(key.packFieldRegKey(), "p/" + bytes("\x01TDFields\x00\x01N\x00\x01T\x00\x01"
	                                              "F\x00\x01Int64\x00"));
	co_return Void();
}

TEST_CASE("/flow/TDMetric/collection") {
	TDMetricCollection collection;
	for (int i = 0; i < 9; ++i)
		collection.rollTimes.push_back(i);
	ASSERT(collection.canLog(0));
	collection.rollTimes.push_back(9);
	ASSERT(!collection.canLog(0) && collection.canLog(1));
	for (int i = 10; i < 20; ++i)
		collection.rollTimes.push_back(i);
	ASSERT(!collection.canLog(1) && collection.canLog(2));

	TDMetricCollection rolling;
	Reference<CountingMetric> metric = makeReference<CountingMetric>(MetricNameRef("T"_sr, "N"_sr, ""_sr));
	rolling.add(metric);
	rolling.checkRoll(5, 1000000);
	ASSERT(rolling.rollTimes.empty() && metric->rolledAt.empty());
	rolling.checkRoll(7, 1);
	ASSERT(rolling.rollTimes.size() == 1 && rolling.rollTimes[0] == 7);
	ASSERT_EQ(rolling.currentTimeBytes, 0);
	ASSERT(metric->rolledAt == std::vector<uint64_t>{7});
	co_return Void();
}

TEST_CASE("/flow/TDMetric/texts") {
	ASSERT_EQ(reduceFileName("/logs/trace.0123abcd.xml"), "trace..xml");
	ASSERT_EQ(reduceFileName("x1234567"), "x1234567");
	MetricData data;
	data.start = 1;
	data.rollTime = 3;
	data.appendStart = 2;
	data.writer = "abcd";
	std::string text = data.toString();
	ASSERT(text.starts_with("MetricData(addr=0x"));
	ASSERT(text.ends_with(" start=1 appendStart=2 rollTime=3 writerLen=4)"));
	co_return Void();
}
