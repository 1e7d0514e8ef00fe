// Testing-storage-server reply comparison by example, including the selector rule's corner cases.
#include "qvnclient/TSSComparison.h"

#include <cstdio>

#include "flow/TraceEventCapture.h"
#include "flow/UnitTest.h"
#include "qvnclient/Crc32c.h"

namespace {
GetValueReply valueReply(Optional<const char*> v) {
	GetValueReply r;
	if (v.present()) r.value = Value(StringRef(std::string_view(v.get())));
	return r;
}

GetKeyReply keyReply(const char* key, bool orEqual, int offset) {
	GetKeyReply r;
	r.sel = KeySelector(KeySelectorRef(StringRef(std::string_view(key)), orEqual, offset));
	return r;
}

GetKeyValuesReply rangeReply(std::initializer_list<std::pair<const char*, const char*>> rows, bool more) {
	GetKeyValuesReply r;
	for (auto [k, v] : rows)
		r.data.push_back(r.data.arena(),
		                 KeyValueRef(StringRef(r.data.arena(), StringRef(std::string_view(k))),
		                             StringRef(r.data.arena(), StringRef(std::string_view(v)))));
	r.more = more;
	return r;
}

// The details of one mismatch event, as the capture saw them.
TraceFieldList mismatchEvent(const GetKeyValuesReply& ss, const GetKeyValuesReply& tss) {
	TraceEventCapture capture;
	GetKeyValuesRequest req;
	{
		TraceEvent event(TSS_mismatchEventType(req));
		TSS_addMismatchDetails(event, req, ss, tss);
	}
	auto events = capture.eventsOfType("TSSMismatchGetKeyValues");
	ASSERT_EQ(events.size(), size_t(1));
	return events[0];
}
} // namespace

TEST_CASE("/StorageServerInterface/TSSCompare/TestComparison") {
	std::printf("testing tss comparisons\n");

	const Optional<const char*> none;
	ASSERT(TSS_doCompare(valueReply(none), valueReply(none)));
	ASSERT(TSS_doCompare(valueReply("a"), valueReply("a")));
	ASSERT(TSS_doCompare(valueReply("b"), valueReply("b")));
	ASSERT(!TSS_doCompare(valueReply(none), valueReply("a")));
	ASSERT(!TSS_doCompare(valueReply("a"), valueReply("b")));

	ASSERT(TSS_doCompare(rangeReply({}, false), rangeReply({}, false)));
	ASSERT(TSS_doCompare(rangeReply({ { "a", "b" } }, false), rangeReply({ { "a", "b" } }, false)));
	ASSERT(TSS_doCompare(rangeReply({ { "a", "b" } }, true), rangeReply({ { "a", "b" } }, true)));
	ASSERT(!TSS_doCompare(rangeReply({}, false), rangeReply({ { "a", "b" } }, false)));
	ASSERT(!TSS_doCompare(rangeReply({ { "a", "b" } }, false), rangeReply({ { "a", "b" } }, true)));

	// Selectors that resolve to the same key from different sides.
	const GetKeyReply low[] = { keyReply("a", false, 20), keyReply("b", false, 10), keyReply("c", true, 0) };
	const GetKeyReply high[] = { keyReply("c", true, 0), keyReply("d", false, -10), keyReply("e", false, -20) };
	for (const auto* group : { low, high })
		for (int i = 0; i < 3; ++i)
			for (int j = 0; j < 3; ++j)
				ASSERT(TSS_doCompare(group[i], group[j]));

	struct Case {
		GetKeyReply ss, tss;
		bool agree;
	};
	const Case cases[] = {
		{ keyReply("a", true, 0), keyReply("b", true, 0), false },
		{ keyReply("a", false, 10), keyReply("b", false, 10), true },
		{ keyReply("a", false, 0), keyReply("b", false, 10), false },
		{ keyReply("a", false, -10), keyReply("b", false, 0), false },
		{ keyReply("a", false, 1), keyReply("b", true, 0), true },
		{ keyReply("a", true, 0), keyReply("b", false, 1), false },
		{ keyReply("a", true, 0), keyReply("b", false, 0), true },
		{ keyReply("a", false, 0), keyReply("b", true, 0), false },
		{ keyReply("a", true, 0), keyReply("a", false, 1), true },
		{ keyReply("a", false, 1), keyReply("a", true, 0), true },
		{ keyReply("a", true, 0), keyReply("a", false, 0), false },
	};
	for (const Case& c : cases)
		ASSERT_EQ(TSS_doCompare(c.ss, c.tss), c.agree);

	ASSERT(TSS_doCompare(WatchValueReply{ 1 }, WatchValueReply{ 2 }));
	co_return Void();
}

TEST_CASE("/qvnclient/TSSComparison/details") {
	ASSERT_EQ(traceChecksumValue("a"_sr), std::string("a"));
	ASSERT_EQ(traceChecksumValue("abcdefghijkl"_sr), std::string("abcdefghijkl"));
	const std::string long13 = traceChecksumValue("abcdefghijklm"_sr);
	ASSERT(long13.starts_with("(13)") && long13.size() == 12);
	ASSERT_EQ(crc32c(0, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xE3069283u);

	// The TSS returned one pair fewer.
	TraceFieldList shorter = mismatchEvent(rangeReply({ { "a", "1" }, { "b", "2" } }, false),
	                                       rangeReply({ { "a", "1" } }, false));
	ASSERT_EQ(TraceEventCapture::field(shorter, "MismatchIndex"), std::string("1"));
	ASSERT_EQ(TraceEventCapture::field(shorter, "MismatchSSKeyHex"), std::string("62"));
	ASSERT_EQ(TraceEventCapture::field(shorter, "MismatchTSSKey"), std::string("missing"));
	ASSERT_EQ(TraceEventCapture::field(shorter, "MismatchTSSKeyHex"), std::string("missing"));

	// Only the more flags differ.
	TraceFieldList moreOnly = mismatchEvent(rangeReply({ { "a", "1" } }, true), rangeReply({ { "a", "1" } }, false));
	ASSERT_EQ(TraceEventCapture::field(moreOnly, "SSReplySummary"), std::string("(1)+"));
	ASSERT_EQ(TraceEventCapture::field(moreOnly, "TSSReplySummary"), std::string("(1)"));
	ASSERT_EQ(TraceEventCapture::field(moreOnly, "MismatchIndex"), std::string("<missing>"));

	// Same key, different values.
	TraceFieldList values = mismatchEvent(rangeReply({ { "a", "1" } }, false), rangeReply({ { "a", "2" } }, false));
	ASSERT_EQ(TraceEventCapture::field(values, "MismatchKey"), std::string("a"));
	ASSERT_EQ(TraceEventCapture::field(values, "MismatchTSSValueHex"), std::string("32"));
	co_return Void();
}
