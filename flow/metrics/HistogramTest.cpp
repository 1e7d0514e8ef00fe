// Histograms by example: bucket boundaries per unit, labels, the report event and emptying, the
// registry's sharing and removal, and the text chart.
#include "flow/metrics/Histogram.h"

#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

std::string repeat(const std::string& cell, int times) {
	std::string text;
	for (int i = 0; i < times; ++i)
		text += cell;
	return text;
}

std::vector<std::string> linesOf(const std::string& text) {
	std::vector<std::string> lines;
	size_t start = 0;
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
		lines.push_back(text.substr(start, end - start));
	return lines;
}

} // namespace

TEST_CASE("/flow/Histogram/buckets") {
	Reference<Histogram> bytes = Histogram::getHistogram("HistogramTest", "bytes", Histogram::Unit::bytes);
	for (uint64_t v : {0, 1, 2})
		bytes->sample(v);
	ASSERT(bytes->count(0) == 2 && bytes->count(1) == 1);
	ASSERT_EQ(Histogram::bucketOf(uint64_t(1) << 40), 31);

	Reference<Histogram> time = Histogram::getHistogram("HistogramTest", "time", Histogram::Unit::milliseconds);
	for (double s : {0.0, 0.0000019, 0.0000021, 0.000015, 4400.0})
		time->sampleSeconds(s);
	ASSERT(time->count(0) == 2 && time->count(1) == 1 && time->count(3) == 1 && time->count(31) == 1);
	ASSERT_EQ(time->bucketLabel(0), "LessThan0.002");
	ASSERT_EQ(time->bucketLabel(9), "LessThan1.024");

	Reference<Histogram> linear =
	    Histogram::getHistogram("HistogramTest", "linear", Histogram::Unit::countLinear, 0, 62);
	for (uint32_t v : {0u, 1u, 2u, 62u, 1000u})
		linear->sampleLinear(v);
	ASSERT(linear->count(0) == 2 && linear->count(1) == 1 && linear->count(31) == 2);
	ASSERT_EQ(linear->bucketLabel(0), "LessThan2");
	ASSERT_EQ(linear->bucketLabel(31), "LessThan64");
	ASSERT_EQ(bytes->bucketLabel(3), "LessThan16");

	TraceEventCapture capture;
	Reference<Histogram> empty = Histogram::getHistogram("HistogramTest", "empty", Histogram::Unit::percentage);
	getHistogramRegistry()->reportAll(2.5);
	auto events = capture.eventsOfType("Histogram");
	ASSERT_EQ(events.size(), 3u);
	const auto& bytesEvent = events[0];
	ASSERT_EQ(TraceEventCapture::field(bytesEvent, "Op"), "bytes");
	ASSERT_EQ(TraceEventCapture::field(bytesEvent, "Unit"), "bytes");
	ASSERT_EQ(TraceEventCapture::field(bytesEvent, "Elapsed"), "2.5");
	ASSERT_EQ(TraceEventCapture::field(bytesEvent, "LessThan2"), "2");
	ASSERT_EQ(TraceEventCapture::field(bytesEvent, "LessThan4"), "1");
	ASSERT_EQ(TraceEventCapture::field(bytesEvent, "TotalCount"), "3");
	ASSERT_EQ(TraceEventCapture::field(events[1], "Unit"), "count");
	for (const Reference<Histogram>& h : {bytes, time, linear})
		for (int i = 0; i < Histogram::bucketCount; ++i)
			ASSERT_EQ(h->count(i), 0u);
	co_return Void();
}

TEST_CASE("/flow/Histogram/registry") {
	Reference<Histogram> counts = Histogram::getHistogram("HistogramTest", "counts", Histogram::Unit::bytes);
	counts->sample(5);
	ASSERT(Histogram::getHistogram("HistogramTest", "counts", Histogram::Unit::milliseconds) == counts);
	counts = Histogram::getHistogram("HistogramTest", "counts2", Histogram::Unit::bytes);
	ASSERT(!getHistogramRegistry()->find("HistogramTest:counts"));
	Reference<Histogram> again = Histogram::getHistogram("HistogramTest", "counts", Histogram::Unit::bytes);
	ASSERT_EQ(again->count(2), 0u);
	co_return Void();
}

TEST_CASE("/flow/Histogram/chart") {
	Reference<Histogram> h = Histogram::getHistogram("HistogramTest", "chart", Histogram::Unit::bytes);
	std::string labels = "         ";
	for (int i = 0; i < 32; ++i)
		labels += "  B" + std::to_string(i) + std::string(6 - std::to_string(i).size(), ' ');
	ASSERT_EQ(renderChart(*h), "Total Inputs: 0\nPercent\n  0.00 └" + repeat("------", 32) + "--- \n" + labels + "\n");

	// Three samples in bucket 0, one in bucket 2: 75% and 25%, so twenty rows of 3.75.
	for (uint64_t v : {0, 1, 1, 4})
		h->sample(v);
	std::vector<std::string> lines = linesOf(renderChart(*h));
	ASSERT_EQ(lines.size(), 2u + 20u + 2u);
	ASSERT_EQ(lines[0], "Total Inputs: 4");
	ASSERT_EQ(lines[2], " 75.00 ├---▄▄▄" + repeat("------", 31) + "--- ");
	ASSERT_EQ(lines[3], " 71.25 ├---███" + repeat("------", 31) + "--- ");
	ASSERT_EQ(lines[16], " 22.50 ├---███---------███" + repeat("------", 29) + "--- ");
	ASSERT_EQ(lines[22], "  0.00 └---▀▀▀---------▀▀▀" + repeat("------", 29) + "--- ");
	co_return Void();
}
