// Testing-storage-server reply comparison by example, including the selector rule's corner cases.
#include "qvnclient/types/TSSComparison.h"

#include <cstdio>

#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/types/TSSMetrics.h"

namespace {
GetValueReply valueReply(Optional<const char*> v) {
	GetValueReply r;
	if (v.present()) r.value = Value(StringRef(std::string_view(v.get())));
	return r;
}

GetKeyReply keyReply(const char* key, bool orEqual, int offset) {
	GetKeyReply r;
	r.selector = KeySelector(KeySelectorRef(StringRef(std::string_view(key)), orEqual, offset));
	return r;
}

GetKeyValuesReply rangeReply(std::initializer_list<std::pair<const char*, const char*>> rows, bool more) {
	GetKeyValuesReply r;
	for (auto [k, v] : rows)
		r.data.push_back(r.arena, KeyValueRef(StringRef(r.arena, StringRef(std::string_view(k))),
		                                      StringRef(r.arena, StringRef(std::string_view(v)))));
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
	ASSERT(TSS_doCompare(rangeReply({{"a", "b"}}, false), rangeReply({{"a", "b"}}, false)));
	ASSERT(TSS_doCompare(rangeReply({{"a", "b"}}, true), rangeReply({{"a", "b"}}, true)));
	ASSERT(!TSS_doCompare(rangeReply({}, false), rangeReply({{"a", "b"}}, false)));
	ASSERT(!TSS_doCompare(rangeReply({{"a", "b"}}, false), rangeReply({{"a", "b"}}, true)));

	// Selectors that resolve to the same key from different sides.
	const GetKeyReply low[] = {keyReply("a", false, 20), keyReply("b", false, 10), keyReply("c", true, 0)};
	const GetKeyReply high[] = {keyReply("c", true, 0), keyReply("d", false, -10), keyReply("e", false, -20)};
	for (const auto* group : {low, high})
		for (int i = 0; i < 3; ++i)
			for (int j = 0; j < 3; ++j)
				ASSERT(TSS_doCompare(group[i], group[j]));

	struct Case {
		GetKeyReply ss, tss;
		bool agree;
	};
	const Case cases[] = {
	    {keyReply("a", true, 0), keyReply("b", true, 0), false},
	    {keyReply("a", false, 10), keyReply("b", false, 10), true},
	    {keyReply("a", false, 0), keyReply("b", false, 10), false},
	    {keyReply("a", false, -10), keyReply("b", false, 0), false},
	    {keyReply("a", false, 1), keyReply("b", true, 0), true},
	    {keyReply("a", true, 0), keyReply("b", false, 1), false},
	    {keyReply("a", true, 0), keyReply("b", false, 0), true},
	    {keyReply("a", false, 0), keyReply("b", true, 0), false},
	    {keyReply("a", true, 0), keyReply("a", false, 1), true},
	    {keyReply("a", false, 1), keyReply("a", true, 0), true},
	    {keyReply("a", true, 0), keyReply("a", false, 0), false},
	};
	for (const Case& c : cases)
		ASSERT_EQ(TSS_doCompare(c.ss, c.tss), c.agree);

	ASSERT(TSS_doCompare(WatchValueReply{1}, WatchValueReply{2}));
	co_return Void();
}

TEST_CASE("/qvnclient/TSSComparison/details") {
	ASSERT_EQ(traceChecksumValue("a"_sr), std::string("a"));
	ASSERT_EQ(traceChecksumValue("abcdefghijkl"_sr), std::string("abcdefghijkl"));
	const std::string long13 = traceChecksumValue("abcdefghijklm"_sr);
	ASSERT(long13.starts_with("(13)") && long13.size() == 12);

	// The TSS returned one pair fewer.
	TraceFieldList shorter =
	    mismatchEvent(rangeReply({{"a", "1"}, {"b", "2"}}, false), rangeReply({{"a", "1"}}, false));
	ASSERT_EQ(TraceEventCapture::field(shorter, "MismatchIndex"), std::string("1"));
	ASSERT_EQ(TraceEventCapture::field(shorter, "MismatchSSKeyHex"), std::string("62"));
	ASSERT_EQ(TraceEventCapture::field(shorter, "MismatchTSSKey"), std::string("missing"));
	ASSERT_EQ(TraceEventCapture::field(shorter, "MismatchTSSKeyHex"), std::string("missing"));

	// Only the more flags differ.
	TraceFieldList moreOnly = mismatchEvent(rangeReply({{"a", "1"}}, true), rangeReply({{"a", "1"}}, false));
	ASSERT_EQ(TraceEventCapture::field(moreOnly, "SSReplySummary"), std::string("(1)+"));
	ASSERT_EQ(TraceEventCapture::field(moreOnly, "TSSReplySummary"), std::string("(1)"));
	ASSERT_EQ(TraceEventCapture::field(moreOnly, "MismatchIndex"), std::string("<missing>"));

	// Same key, different values.
	TraceFieldList values = mismatchEvent(rangeReply({{"a", "1"}}, false), rangeReply({{"a", "2"}}, false));
	ASSERT_EQ(TraceEventCapture::field(values, "MismatchKey"), std::string("a"));
	ASSERT_EQ(TraceEventCapture::field(values, "MismatchTSSValueHex"), std::string("32"));
	co_return Void();
}

namespace {
// One row (k, v) whose secondary read is `secondary`; strings are literals, which outlive the test.
template <class Secondary>
GetMappedKeyValuesReply mappedReply(Secondary secondary, bool more = false) {
	GetMappedKeyValuesReply r;
	MappedEntryRef row;
	row.key = "k"_sr;
	row.value = "v"_sr;
	row.mappedRead = secondary;
	r.data.push_back(r.arena, row);
	r.more = more;
	return r;
}

// Holds the rows of the secondary range reads for the whole run.
Arena& secondaryRows() {
	static Arena arena;
	return arena;
}

MappedRangeReadRef rangeRead(const char* endKey, std::initializer_list<const char*> keys) {
	MappedRangeReadRef read;
	read.begin = KeySelectorRef("a"_sr, false, 1);
	read.end = KeySelectorRef(StringRef(std::string_view(endKey)), false, 1);
	for (const char* k : keys)
		read.result.push_back(secondaryRows(), KeyValueRef(StringRef(std::string_view(k)), "x"_sr));
	return read;
}
} // namespace

TEST_CASE("/qvnclient/TSSComparison/mappedRanges") {
	const MappedPointReadRef pointA{"a"_sr, Optional<ValueRef>("1"_sr)};
	const MappedPointReadRef pointMissing{"a"_sr, Optional<ValueRef>()};
	const MappedPointReadRef pointB{"b"_sr, Optional<ValueRef>("1"_sr)};
	const struct {
		GetMappedKeyValuesReply ss, tss;
		bool agree;
	} cases[] = {
	    {mappedReply(MappedPointReadRef()), mappedReply(MappedPointReadRef()), true},
	    {mappedReply(pointA), mappedReply(pointA), true},
	    {mappedReply(pointA), mappedReply(pointMissing), false},
	    {mappedReply(pointA), mappedReply(pointB), false},
	    {mappedReply(pointA), mappedReply(MappedPointReadRef()), false},
	    {mappedReply(pointA), mappedReply(pointA, true), false},
	    {mappedReply(rangeRead("z", {"b", "c"})), mappedReply(rangeRead("z", {"b", "c"})), true},
	    {mappedReply(rangeRead("z", {"b", "c"})), mappedReply(rangeRead("z", {"b"})), false},
	    {mappedReply(rangeRead("z", {"b"})), mappedReply(rangeRead("y", {"b"})), false},
	    {mappedReply(rangeRead("z", {"b"})), mappedReply(pointA), false},
	    {mappedReply(pointA), GetMappedKeyValuesReply(), false},
	};
	for (const auto& c : cases)
		ASSERT_EQ(TSS_doCompare(c.ss, c.tss), c.agree);

	// A mapped mismatch carries the summary only.
	TraceEventCapture capture;
	GetMappedKeyValuesRequest req;
	{
		TraceEvent event(TSS_mismatchEventType(req));
		TSS_addMismatchDetails(event, req, mappedReply(pointA, true), mappedReply(pointA));
	}
	auto events = capture.eventsOfType("TSSMismatchGetMappedKeyValues");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(events[0], "SSReplySummary"), std::string("(1)+"));
	ASSERT_EQ(TraceEventCapture::field(events[0], "MismatchIndex"), std::string("<missing>"));
	co_return Void();
}

TEST_CASE("/qvnclient/TSSComparison/latencies") {
	TSSMetrics metrics;
	metrics.addLatencies(GetValueRequest(), 0.01, 0.02);
	metrics.addLatencies(GetKeyRequest(), 0.01, 0.02);
	metrics.addLatencies(GetKeyValuesRequest(), 0.01, 0.02);
	metrics.addLatencies(GetMappedKeyValuesRequest(), 0.01, 0.02);
	metrics.addLatencies(GetMappedKeyValuesRequest(), 0.03, 0.04);
	// Streams and the kinds that are never sketched record nothing.
	metrics.addLatencies(GetKeyValuesStreamRequest(), 1, 1);
	metrics.addLatencies(WatchValueRequest(), 1, 1);
	const DDSketch* ss[] = {&metrics.SSgetValueLatency, &metrics.SSgetKeyLatency, &metrics.SSgetKeyValuesLatency};
	const DDSketch* tss[] = {&metrics.TSSgetValueLatency, &metrics.TSSgetKeyLatency, &metrics.TSSgetKeyValuesLatency};
	for (int i = 0; i < 3; ++i) {
		ASSERT(ss[i]->getPopulationSize() == 1 && ss[i]->max() == 0.01);
		ASSERT(tss[i]->getPopulationSize() == 1 && tss[i]->max() == 0.02);
	}
	ASSERT(metrics.SSgetMappedKeyValuesLatency.getPopulationSize() == 2);
	ASSERT(metrics.TSSgetMappedKeyValuesLatency.sum() == 0.06);
	co_return Void();
}
