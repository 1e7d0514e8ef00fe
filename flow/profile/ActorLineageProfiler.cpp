// The lineage collectors, the sample store and the profiler thread with its sampling tick.
#include "flow/profile/ActorLineageProfiler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "flow/actor/Assert.h"
#include "flow/util/LazySingleton.h"
#include "flow/profile/LineageIngestor.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

std::atomic<bool> samplingRequested{false};

namespace {

// The first property of the name in the lineage or its parents that passes the test; the
// caller holds the lineage's mutex.
template <class T, class Test>
const T* findInChain(ActorLineage* lineage, std::string_view name, Test test) {
	for (ActorLineage* at = lineage; at; at = at->parent.getPtr())
		for (auto& [propertyName, property] : at->properties)
			if (propertyName == name && property && test(static_cast<const T&>(*property)))
				return static_cast<const T*>(property.get());
	return nullptr;
}

class TransactionLineageCollector : public IALPCollector<TransactionLineage> {
public:
	std::optional<std::any> collect(ActorLineage* lineage) override {
		LineageReport report;
		{
			std::lock_guard<std::mutex> lock(lineage->mutex);
			if (auto found = findInChain<TransactionLineage>(lineage, TransactionLineage::name,
			                                                 [](auto& t) { return t.hasTransactionId(); }))
				report["ID"] = found->transactionId;
		}
		{
			std::lock_guard<std::mutex> lock(lineage->mutex);
			if (auto found = findInChain<TransactionLineage>(lineage, TransactionLineage::name, [](auto& t) {
				    return t.operation != TransactionLineage::Operation::Unset;
			    }))
				report["operation"] = transactionOperationName(found->operation);
		}
		if (report.empty()) return {};
		return std::any(std::move(report));
	}
};

class NameLineageCollector : public IALPCollectorBase {
public:
	std::string_view name() override { return NameLineage::name; }
	std::optional<std::any> collect(ActorLineage* lineage) override {
		std::lock_guard<std::mutex> lock(lineage->mutex);
		auto found = findInChain<NameLineage>(lineage, NameLineage::name, [](auto& n) { return n.actorName; });
		if (!found) return {};
		return std::any(std::string_view(found->actorName));
	}
};

// Registered in this order during static initialisation.
TransactionLineageCollector transactionLineageCollector;
NameLineageCollector nameLineageCollector;

} // namespace

std::string_view transactionOperationName(TransactionLineage::Operation operation) {
	switch (operation) {
#define QVN_OPERATION_NAME(name, value)                                                                                \
	case TransactionLineage::Operation::name:                                                                          \
		return #name;
		QVN_TRANSACTION_OPERATIONS(QVN_OPERATION_NAME)
#undef QVN_OPERATION_NAME
	case TransactionLineage::Operation::Unset:
		break;
	}
	return "";
}

Sample::~Sample() {
	for (auto& [state, bytes] : packed)
		free(bytes.first);
}

IALPCollectorBase::IALPCollectorBase() {
	LazySingleton<LineageSampleCollector>::instance().addCollector(this);
}

LineageReport LineageSampleCollector::collectLineage(ActorLineage* lineage) const {
	ASSERT(lineage != nullptr);
	LineageReport report;
	for (IALPCollectorBase* collector : collectors)
		if (std::optional<std::any> value = collector->collect(lineage)) report[collector->name()] = std::move(*value);
	return report;
}

std::shared_ptr<Sample> LineageSampleCollector::buildSample() const {
	auto sample = std::make_shared<Sample>();
	sample->time = g_network ? now() : 0;
	for (auto& [state, getter] : getters) {
		Packer packer;
		std::vector<LineageReport> reports;
		for (Reference<ActorLineage>& lineage : getter())
			if (LineageReport report = collectLineage(lineage.getPtr()); !report.empty())
				reports.push_back(std::move(report));
		if (!reports.empty()) {
			packer.packSampleList(reports);
			sample->packed[state] = packer.release();
		}
	}
	return sample;
}

void LineageSampleStore::record(Reference<ActorLineage> lineage) {
	ASSERT(lineage.isValid());
	{
		std::lock_guard<std::mutex> lock(mutex);
		current = lineage;
	}
	std::shared_ptr<Sample> sample = LazySingleton<LineageSampleCollector>::instance().buildSample();
	ASSERT(sample);
	add(sample);
	// At exit the ingestor may be gone before the profiler thread.
	if (LineageIngestorConfig* config = LazySingleton<LineageIngestorConfig>::existing())
		config->ingestor()->ingest(sample);
}

void LineageSampleStore::add(std::shared_ptr<Sample> sample) {
	{
		std::lock_guard<std::mutex> lock(mutex);
		samples.push_back(std::move(sample));
	}
	// Only this thread writes the queue, so its ends may be read without the lock; readers wait
	// for at most 10 removals at a time.
	double newest = samples.back()->time;
	double cutoff = std::min(newest, newest - window.load());
	while (samples.front()->time < cutoff) {
		std::lock_guard<std::mutex> lock(mutex);
		for (int removed = 0; removed < 10 && samples.front()->time < cutoff; ++removed)
			samples.pop_front();
	}
}

std::vector<std::shared_ptr<Sample>> LineageSampleStore::samplesBetween(double from, double to) const {
	std::lock_guard<std::mutex> lock(mutex);
	std::vector<std::shared_ptr<Sample>> found;
	for (const auto& sample : samples) {
		if (sample->time > to) break;
		if (sample->time >= from) found.push_back(sample);
	}
	return found;
}

Reference<ActorLineage> LineageSampleStore::currentLineage() const {
	std::lock_guard<std::mutex> lock(mutex);
	return current;
}

struct ActorLineageProfilerState {
	boost::asio::io_context context;
	boost::asio::executor_work_guard<boost::asio::io_context::executor_type> workGuard{context.get_executor()};
	boost::asio::steady_timer timer{context};
	std::thread thread{[this] { context.run(); }};
	uint32_t frequency = 0;

	void applyFrequency(uint32_t newFrequency) {
		frequency = newFrequency;
		timer.cancel();
		if (frequency) tick({});
	}

	void tick(const boost::system::error_code& error) {
		if (error || !frequency) return;
		samplingRequested.store(true);
		timer.expires_after(std::chrono::microseconds(samplingPeriodMicroseconds(frequency)));
		timer.async_wait([this](const boost::system::error_code& e) { tick(e); });
	}
};

ActorLineageProfilerT::ActorLineageProfilerT() : state(std::make_unique<ActorLineageProfilerState>()) {
	LineageSampleStore& store = LazySingleton<LineageSampleStore>::instance();
	LazySingleton<LineageSampleCollector>::instance().addGetter(
	    LineageWaitState::Running, [&store] { return std::vector<Reference<ActorLineage>>{store.currentLineage()}; });
}

ActorLineageProfilerT::~ActorLineageProfilerT() {
	// A fluentd ingestor's connection lives on this loop: it goes before the loop does.
	if (LineageIngestorConfig* config = LazySingleton<LineageIngestorConfig>::existing())
		config->configure({{"ingestor", "none"}});
	setFrequency(0);
	state->workGuard.reset();
	state->thread.join();
}

boost::asio::io_context& ActorLineageProfilerT::context() {
	return state->context;
}

void ActorLineageProfilerT::setFrequency(uint32_t frequency) {
	boost::asio::post(state->context, [s = state.get(), frequency] { s->applyFrequency(frequency); });
}

void sampleLineage(LineageHandle* handle) {
	if (!handle->lineage.isValid()) return;
	if (!handle->ownsLineage) {
		// The shared lineage becomes the parent, so what it says stays visible in the sample.
		auto own = makeReference<ActorLineage>();
		own->parent = std::move(handle->lineage);
		handle->lineage = own;
		handle->ownsLineage = true;
	}
	ActorLineage& lineage = *handle->lineage;
	{
		std::lock_guard<std::mutex> lock(lineage.mutex);
		auto& properties = lineage.properties;
		auto found = std::find_if(properties.begin(), properties.end(),
		                          [](auto& property) { return property.first == NameLineage::name; });
		if (found == properties.end()) found = properties.insert(properties.end(), {NameLineage::name, nullptr});
		if (!found->second) found->second = std::make_unique<NameLineage>();
		static_cast<NameLineage&>(*found->second).actorName = handle->actorName;
	}
	boost::asio::post(LazySingleton<ActorLineageProfilerT>::instance().context(),
	                  [lineage = handle->lineage] { LazySingleton<LineageSampleStore>::instance().record(lineage); });
}

uint32_t samplingFrequencyOf(double value) {
	// 2^63: the first double beyond the signed 64-bit range.
	constexpr double limit = 9223372036854775808.0;
	if (std::isnan(value) || value >= limit || value < -limit) return 0;
	return uint32_t(uint64_t(int64_t(value)));
}

void samplingFrequencyChanged(const Optional<std::any>& value) {
	double frequency = value.present() ? std::any_cast<double>(value.get()) : 0.0;
	TraceEvent(SevInfo, "SamplingProfilerUpdateFrequency").detail("Frequency", frequency);
	LazySingleton<ActorLineageProfilerT>::instance().setFrequency(samplingFrequencyOf(frequency));
}

void samplingWindowChanged(const Optional<std::any>& value) {
	double duration = value.present() ? std::any_cast<double>(value.get()) : 0.0;
	TraceEvent(SevInfo, "SamplingProfilerUpdateWindow").detail("Duration", duration);
	LazySingleton<LineageSampleStore>::instance().setWindow(duration);
}
