// The actor-lineage profiler: on its own thread and I/O loop it ticks at a configured frequency,
// records samples of the properties of the lineage that asked to be sampled, keeps them for a
// configured window and hands each to the current ingestor (LineageIngestor.h).
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flow/profile/ActorLineage.h"
#include "flow/profile/LineagePacker.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"

namespace boost::asio {
class io_context;
}

// The transaction operations a lineage can be serving; 0 is unset.
#define QVN_TRANSACTION_OPERATIONS(X)                                                                                  \
	X(GetValue, 1)                                                                                                     \
	X(GetKey, 2)                                                                                                       \
	X(GetKeyValues, 3)                                                                                                 \
	X(WatchValue, 4)                                                                                                   \
	X(GetConsistentReadVersion, 5)                                                                                     \
	X(Commit, 6)                                                                                                       \
	X(GetKeyServersLocations, 7)

struct TransactionLineage : LineageProperties<TransactionLineage> {
	enum class Operation : int32_t {
		Unset = 0,
#define QVN_OPERATION_ENUM(name, value) name = value,
		QVN_TRANSACTION_OPERATIONS(QVN_OPERATION_ENUM)
#undef QVN_OPERATION_ENUM
	};
	static constexpr std::string_view name = "Transaction";

	UID transactionId;
	Operation operation = Operation::Unset;

	// Set only when both halves are.
	bool hasTransactionId() const {
		return transactionId.first() && transactionId.second();
	}
};

// The operation's text; empty for Unset.
std::string_view transactionOperationName(TransactionLineage::Operation operation);

// What a running actor holds: its lineage (maybe shared with its parent) and its name.
struct LineageHandle {
	Reference<ActorLineage> lineage;
	const char* actorName = nullptr;
	bool ownsLineage = false;
};

// One sample: its time and, per wait state with reports, the packed report list (owned).
struct Sample : std::enable_shared_from_this<Sample>, NonCopyable {
	double time = 0;
	std::unordered_map<LineageWaitState, std::pair<char*, uint32_t>> packed;

	Sample() = default;
	~Sample();
};

// A collector of one property type; collectors live for the process and register themselves.
class IALPCollectorBase {
public:
	virtual std::optional<std::any> collect(ActorLineage* lineage) = 0;
	virtual std::string_view name() = 0;

protected:
	IALPCollectorBase();
	~IALPCollectorBase() = default;
};

template <class T>
class IALPCollector : public IALPCollectorBase {
public:
	std::string_view name() override { return T::name; }
};

using LineageGetter = std::function<std::vector<Reference<ActorLineage>>()>;

class LineageSampleCollector {
public:
	void addCollector(IALPCollectorBase* collector) { collectors.push_back(collector); }
	void addGetter(LineageWaitState state, LineageGetter getter) { getters[state] = std::move(getter); }
	LineageReport collectLineage(ActorLineage* lineage) const;
	std::shared_ptr<Sample> buildSample() const;

private:
	std::vector<IALPCollectorBase*> collectors;
	std::map<LineageWaitState, LineageGetter> getters;
};

class LineageSampleStore {
public:
	// Profiler thread: builds a sample of the lineage, keeps it and ingests it.
	void record(Reference<ActorLineage> lineage);
	// Appends the sample and drops those older than the window before it.
	void add(std::shared_ptr<Sample> sample);
	std::vector<std::shared_ptr<Sample>> samplesBetween(double from, double to) const;
	void setWindow(double seconds) { window.store(seconds); }
	Reference<ActorLineage> currentLineage() const;

private:
	mutable std::mutex mutex;
	std::atomic<double> window{0};
	std::deque<std::shared_ptr<Sample>> samples;
	Reference<ActorLineage> current;
};

struct ActorLineageProfilerState;

class ActorLineageProfilerT : NonCopyable {
public:
	ActorLineageProfilerT();
	~ActorLineageProfilerT();

	boost::asio::io_context& context();
	// Any thread: applied on the profiler thread, never inline.
	void setFrequency(uint32_t frequency);

private:
	std::unique_ptr<ActorLineageProfilerState> state;
};

// Raised by every sampling tick.
extern std::atomic<bool> samplingRequested;

// Names the running actor in its own lineage and has the profiler thread record it.
void sampleLineage(LineageHandle* handle);

// The global-configuration keys and their change callbacks, which every database handle
// registers; a value that is not a double throws std::bad_any_cast.
inline constexpr std::string_view samplingFrequencyKey = "visibility/sampling/frequency";
inline constexpr std::string_view samplingWindowKey = "visibility/sampling/window";
void samplingFrequencyChanged(const Optional<std::any>& value);
void samplingWindowChanged(const Optional<std::any>& value);

// The frequency a configured double stands for: truncated to 64 bits, low 32 kept; NaN and
// out-of-range values give 0.
uint32_t samplingFrequencyOf(double value);
// Microseconds between ticks at a frequency (not 0).
inline uint32_t samplingPeriodMicroseconds(uint32_t frequency) {
	return 1000000u / frequency;
}
