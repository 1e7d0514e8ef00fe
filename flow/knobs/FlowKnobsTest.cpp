// Tests of the runtime knobs: every knob registered and traceable by its lower-case name, the
// simulated defaults, the random draws of initialisation and their reproducibility from a seed,
// and set knobs surviving re-initialisation.
#include "flow/knobs/FlowKnobs.h"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/RandomStepCount.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Buggify.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

struct KnobName {
	const char* name;
	size_t typeIndex; // KnobValue alternative of the field's type
};

template <class T>
size_t alternativeOf() {
	return KnobValue(T()).index();
}

const std::vector<KnobName> tableNames = {
#define FLOW_KNOB(type, name, ...) {#name, alternativeOf<type>()},
#define FLOW_KNOB_NONATOMIC(type, name, ...) FLOW_KNOB(type, name)
#define FLOW_KNOB_RANDOMIZED(type, name, ...) FLOW_KNOB(type, name)
#include "flow/knobs/FlowKnobTable.h"
#undef FLOW_KNOB
#undef FLOW_KNOB_NONATOMIC
#undef FLOW_KNOB_RANDOMIZED
};

// Every knob's value, by lower-case name.
std::map<std::string, KnobValue> snapshot(const FlowKnobs& knobs) {
	std::map<std::string, KnobValue> values;
	for (const KnobName& knob : tableNames)
		values[lowerCaseKnobName(knob.name)] = knobs.getValue(lowerCaseKnobName(knob.name));
	return values;
}

// The knobs whose values differ, apart from the one drawn on every initialisation.
std::set<std::string> differences(const FlowKnobs& a, const FlowKnobs& b) {
	std::map<std::string, KnobValue> left = snapshot(a), right = snapshot(b);
	std::set<std::string> names;
	for (const auto& [name, value] : left)
		if (!(right[name] == value) && name != "sim_connect_error_mode") names.insert(name);
	return names;
}

// Fault injection switched on with every site active; restored (off, nothing decided) on exit.
struct AllSitesActive {
	AllSitesActive(double firedProbability) {
		forgetBuggifySites(BuggifyKind::General);
		setBuggifyEnabled(true, BuggifyKind::General);
		sectionActivatedProbability[int(BuggifyKind::General)] = 1.0;
		sectionFiredProbability[int(BuggifyKind::General)] = firedProbability;
	}
	~AllSitesActive() {
		setBuggifyEnabled(false, BuggifyKind::General);
		forgetBuggifySites(BuggifyKind::General);
		sectionActivatedProbability[int(BuggifyKind::General)] = 0.25;
		sectionFiredProbability[int(BuggifyKind::General)] = 0.25;
	}
};

} // namespace

TEST_CASE("/flow/FlowKnobs/registeredByLowerCaseName") {
	ASSERT_EQ(tableNames.size(), 229u);
	const FlowKnobs& knobs = bootstrapGlobalFlowKnobs;
	std::set<std::string> nonAtomic;
	for (const KnobName& knob : tableNames) {
		std::string lower = lowerCaseKnobName(knob.name);
		ASSERT_EQ(knobs.getValue(lower).index(), knob.typeIndex);
		ASSERT(knobs.getValue(knob.name) == KnobValue(NoSuchKnob()));
		if (!knobs.isAtomic(lower)) nonAtomic.insert(lower);
	}
	ASSERT(nonAtomic == std::set<std::string>({"max_metric_size", "min_trace_severity"}));
	ASSERT(knobs.parseValue("disable_asserts", "-1") == KnobValue(-1));
	ASSERT(knobs.parseValue("DISABLE_ASSERTS", "-1") == KnobValue(NoSuchKnob()));

	// Every knob is traced once under its registered name.
	TraceEventCapture capture;
	knobs.traceKnobs();
	std::set<std::string> traced;
	for (const TraceFieldList& event : capture.eventsOfType("Knob"))
		traced.insert(TraceEventCapture::field(event, "Name"));
	ASSERT_EQ(traced.size(), 229u);
	for (const KnobName& knob : tableNames)
		ASSERT(traced.contains(lowerCaseKnobName(knob.name)));
	co_return Void();
}

TEST_CASE("/flow/FlowKnobs/plainAndSimulatedDefaults") {
	const int32_t seed = 91;
	seedDeterministicRandom(seed);
	FlowKnobs plain(false, false);
	// Only SIM_CONNECT_ERROR_MODE draws, once.
	ASSERT_EQ(stepsSinceSeed(seed), 1);
	ASSERT(plain.SIM_CONNECT_ERROR_MODE >= 0 && plain.SIM_CONNECT_ERROR_MODE < 3);
	ASSERT_EQ(plain.DISABLE_ASSERTS, 0);
	ASSERT_EQ(plain.METRIC_LEVEL_DIVISOR, std::log(4.0));

	FlowKnobs simulated(false, true);
	ASSERT(
	    differences(plain, simulated) ==
	    std::set<std::string>({"connection_monitor_loop_time", "connection_monitor_timeout", "enable_chaos_features",
	                           "encrypt_cipher_key_cache_ttl", "encrypt_key_refresh_interval", "min_trace_severity"}));
	ASSERT_EQ(simulated.MIN_TRACE_SEVERITY, 1);
	ASSERT(simulated.ENABLE_CHAOS_FEATURES);

	// Randomizing with fault injection off changes nothing and draws nothing more.
	seedDeterministicRandom(seed);
	FlowKnobs randomized(true, true);
	ASSERT_EQ(stepsSinceSeed(seed), 1);
	ASSERT(differences(simulated, randomized).empty());
	ASSERT_EQ(randomized.ENCRYPT_HEADER_AUTH_TOKEN_ALGO, 0);
	co_return Void();
}

TEST_CASE("/flow/FlowKnobs/sameSeedSameRandomizedKnobs") {
	std::map<std::string, KnobValue> runs[2];
	for (auto& run : runs) {
		AllSitesActive faults(0.5);
		seedDeterministicRandom(2024);
		run = snapshot(FlowKnobs(true, true));
	}
	ASSERT(runs[0] == runs[1]);

	const std::set<double> fractions = {0.1, 0.0, 1.0};
	for (int32_t seed = 1; seed <= 20; ++seed) {
		AllSitesActive faults(0.5);
		seedDeterministicRandom(seed);
		FlowKnobs knobs(true, true);
		ASSERT(fractions.contains(knobs.PAGE_CACHE_TRUNCATE_LOOKUP_FRACTION));
		ASSERT(knobs.HTTP_READ_SIZE >= 1024 && knobs.HTTP_READ_SIZE < 2 * 131072);
		ASSERT(knobs.ENCRYPT_HEADER_AUTH_TOKEN_ALGO == 0 || knobs.ENCRYPT_HEADER_AUTH_TOKEN_ENABLED);
	}
	co_return Void();
}

TEST_CASE("/flow/FlowKnobs/setKnobsSurviveInitialization") {
	FlowKnobs knobs(false, false);
	ASSERT(knobs.setValue("sim_connect_error_mode", 7));
	ASSERT(knobs.setValue("http_read_size", 2000));
	ASSERT(knobs.setValue("max_metric_size", int64_t(99)));

	// A set knob keeps its value, yet its own draw is still taken.
	const int32_t seed = 5;
	seedDeterministicRandom(seed);
	knobs.initialize(false, false);
	ASSERT_EQ(stepsSinceSeed(seed), 1);
	ASSERT_EQ(knobs.SIM_CONNECT_ERROR_MODE, 7);
	ASSERT_EQ(knobs.MAX_METRIC_SIZE, 99);

	// Every rule fires: a rule may still overwrite a set knob, drawing below twice what it holds.
	{
		AllSitesActive faults(1.0);
		knobs.initialize(true, false);
	}
	ASSERT(knobs.HTTP_READ_SIZE >= 1024 && knobs.HTTP_READ_SIZE < 4000);
	ASSERT(knobs.ENCRYPT_HEADER_AUTH_TOKEN_ENABLED);
	ASSERT(knobs.ENCRYPT_HEADER_AUTH_TOKEN_ALGO == 1 || knobs.ENCRYPT_HEADER_AUTH_TOKEN_ALGO == 2);
	ASSERT_EQ(knobs.PAGE_CACHE_TRUNCATE_LOOKUP_FRACTION, 0.0);
	ASSERT_EQ(knobs.MAX_EVICT_ATTEMPTS, 2);

	knobs.clearExplicitlySetKnobs();
	knobs.initialize(false, false);
	ASSERT(differences(knobs, FlowKnobs(false, false)).empty());
	co_return Void();
}
