// Lineage reports, the sample store's window, the tick arithmetic and sampling end to end.
#include "flow/profile/ActorLineageProfiler.h"

#include <cmath>
#include <limits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "flow/util/LazySingleton.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

template <class Property>
Property& addProperty(ActorLineage& lineage, std::string_view name) {
	auto property = std::make_unique<Property>();
	Property& result = *property;
	lineage.properties.emplace_back(name, std::move(property));
	return result;
}

void addTransaction(ActorLineage& lineage, UID id, TransactionLineage::Operation operation) {
	auto& transaction = addProperty<TransactionLineage>(lineage, TransactionLineage::name);
	transaction.transactionId = id;
	transaction.operation = operation;
}

std::shared_ptr<Sample> sampleAt(double time) {
	auto sample = std::make_shared<Sample>();
	sample->time = time;
	return sample;
}

std::vector<double> timesOf(const std::vector<std::shared_ptr<Sample>>& samples) {
	std::vector<double> times;
	for (auto& sample : samples)
		times.push_back(sample->time);
	return times;
}

// Ready once the profiler thread has run everything posted before.
Future<Void> profilerThreadCaughtUp() {
	auto done = std::make_shared<std::atomic<bool>>(false);
	boost::asio::post(LazySingleton<ActorLineageProfilerT>::instance().context(), [done] { *done = true; });
	while (!*done)
		co_await delay(0.01);
	co_return Void();
}

// Whether a tick raised the request within the time; takes the request.
Future<bool> waitForRequest(double seconds) {
	for (double waited = 0; waited < seconds; waited += 0.01) {
		if (samplingRequested.exchange(false)) co_return true;
		co_await delay(0.01);
	}
	co_return false;
}

constexpr double forever = std::numeric_limits<double>::infinity();

} // namespace

TEST_CASE("/flow/ActorLineageProfiler/collectLineage") {
	using Op = TransactionLineage::Operation;
	const LineageSampleCollector& collector = LazySingleton<LineageSampleCollector>::instance();

	auto empty = makeReference<ActorLineage>();
	ASSERT(collector.collectLineage(empty.getPtr()).empty());

	// Half an identifier is no identifier.
	auto halfId = makeReference<ActorLineage>();
	addTransaction(*halfId, UID(1, 0), Op::GetConsistentReadVersion);
	LineageReport report = collector.collectLineage(halfId.getPtr());
	ASSERT_EQ(report.size(), 1);
	auto transaction = std::any_cast<LineageReport>(report["Transaction"]);
	ASSERT_EQ(transaction.size(), 1);
	ASSERT(std::any_cast<std::string_view>(transaction["operation"]) == "GetConsistentReadVersion");

	// Each field comes from the nearest lineage in the chain that sets it.
	auto parent = makeReference<ActorLineage>();
	addTransaction(*parent, UID(3, 4), Op::Commit);
	auto child = makeReference<ActorLineage>();
	child->parent = parent;
	addTransaction(*child, UID(5, 0), Op::GetValue);
	addProperty<NameLineage>(*child, NameLineage::name).actorName = "Foo";
	report = collector.collectLineage(child.getPtr());
	ASSERT(std::any_cast<std::string_view>(report["Actor"]) == "Foo");
	transaction = std::any_cast<LineageReport>(report["Transaction"]);
	ASSERT(std::any_cast<UID>(transaction["ID"]) == UID(3, 4));
	ASSERT(std::any_cast<std::string_view>(transaction["operation"]) == "GetValue");
	co_return Void();
}

TEST_CASE("/flow/ActorLineageProfiler/storeWindow") {
	LineageSampleStore store;
	store.setWindow(7);
	for (double time : {1, 2, 3, 10})
		store.add(sampleAt(time));
	// 3 equals the cutoff and stays.
	ASSERT(timesOf(store.samplesBetween(-forever, forever)) == std::vector<double>({3, 10}));
	struct Case {
		double from, to;
		std::vector<double> expected;
	};
	for (const Case& c : std::vector<Case>{{11, forever, {}}, {-forever, 2, {}}, {3, 3, {3}}, {4, 10, {10}}})
		ASSERT(timesOf(store.samplesBetween(c.from, c.to)) == c.expected);

	// With no window only the newest time remains, however many go at once.
	store.setWindow(0);
	for (int time = 11; time < 40; ++time)
		store.add(sampleAt(time));
	store.add(sampleAt(50));
	store.add(sampleAt(50));
	ASSERT(timesOf(store.samplesBetween(-forever, forever)) == std::vector<double>({50, 50}));
	co_return Void();
}

TEST_CASE("/flow/ActorLineageProfiler/frequencyArithmetic") {
	struct Case {
		double value;
		uint32_t frequency;
	};
	for (const Case& c : std::vector<Case>{{0, 0},
	                                       {5, 5},
	                                       {2.9, 2},
	                                       {-1, 4294967295u},
	                                       {4294967296.0 + 7, 7},
	                                       {std::nan(""), 0},
	                                       {1e30, 0},
	                                       {-1e30, 0}})
		ASSERT_EQ(samplingFrequencyOf(c.value), c.frequency);
	ASSERT_EQ(samplingPeriodMicroseconds(5), 200000);
	ASSERT_EQ(samplingPeriodMicroseconds(3), 333333);
	ASSERT_EQ(samplingPeriodMicroseconds(2), 500000);
	ASSERT_EQ(samplingPeriodMicroseconds(2000000), 0);
	co_return Void();
}

TEST_CASE("/flow/ActorLineageProfiler/ticks") {
	{
		TraceEventCapture capture;
		bool badCast = false;
		try {
			samplingFrequencyChanged(std::any(int64_t(5)));
		} catch (std::bad_any_cast&) {
			badCast = true;
		}
		ASSERT(badCast && capture.events().empty());
		samplingFrequencyChanged(std::any(100.0));
		auto events = capture.eventsOfType("SamplingProfilerUpdateFrequency");
		ASSERT_EQ(events.size(), 1);
		ASSERT(TraceEventCapture::field(events[0], "Frequency") != "<missing>");
	}
	ASSERT(co_await waitForRequest(5));
	ASSERT(co_await waitForRequest(5));

	// A cleared key stops the ticks, and a tick already queued does nothing.
	samplingFrequencyChanged(Optional<std::any>());
	co_await delay(0.05);
	samplingRequested = false;
	ASSERT(!co_await waitForRequest(0.3));
	co_return Void();
}

TEST_CASE("/flow/ActorLineageProfiler/sampleLineage") {
	samplingWindowChanged(Optional<std::any>());
	auto shared = makeReference<ActorLineage>();
	addTransaction(*shared, UID(0, 0), TransactionLineage::Operation::Commit);
	LineageHandle handle{shared, "Foo", false};
	sampleLineage(&handle);
	// The handle owns a lineage now, under the one it shared.
	ASSERT(handle.ownsLineage && handle.lineage.getPtr() != shared.getPtr() &&
	       handle.lineage->parent.getPtr() == shared.getPtr());

	co_await profilerThreadCaughtUp();
	LineageSampleStore& store = LazySingleton<LineageSampleStore>::instance();
	ASSERT(store.currentLineage().getPtr() == handle.lineage.getPtr());
	std::vector<std::shared_ptr<Sample>> samples = store.samplesBetween(-forever, forever);
	ASSERT_EQ(samples.size(), 1);
	ASSERT_EQ(samples[0]->packed.size(), 1);
	auto [bytes, length] = samples[0]->packed.at(LineageWaitState::Running);
	msgpack::object_handle decoded = msgpack::unpack(bytes, length);
	auto reports = decoded.get().as<std::vector<std::map<std::string, msgpack::object>>>();
	ASSERT_EQ(reports.size(), 1);
	ASSERT_EQ(reports[0].at("Actor").as<std::string>(), "Foo");
	auto transaction = reports[0].at("Transaction").as<std::map<std::string, std::string>>();
	ASSERT(transaction == (std::map<std::string, std::string>{{"operation", "Commit"}}));
	co_return Void();
}
