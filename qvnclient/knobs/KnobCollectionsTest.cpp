// Tests of the client, server and test knob collections: parsing, setting and the atomicity query
// across their sets, initialise and reset, and the kinds of collection.
#include "qvnclient/knobs/KnobCollections.h"

#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/knobs/KnobValueText.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

namespace {

using Type = IKnobCollection::Type;

// The outcome of parsing as text: the value's text form, "no value", or the error's name.
std::string parseOutcome(const IKnobCollection& collection, const char* name, const std::string& text) {
	try {
		KnobValue value = collection.parseKnobValue(name, text);
		return std::holds_alternative<NoSuchKnob>(value) ? "no value" : knobValueToString(value);
	} catch (Error& e) {
		return e.name();
	}
}

std::string valueIn(const KnobSet& knobs, const char* name) {
	return knobValueToString(knobs.getValue(name));
}

template <class F>
void expectInternalError(F&& f) {
	try {
		f();
		UNREACHABLE();
	} catch (Error& e) {
		ASSERT_EQ(e.code(), error_code_internal_error);
	}
}

} // namespace

TEST_CASE("/qvnclient/knobs/KnobCollections/parseTable") {
	struct Case {
		Type type;
		const char* name;
		std::string text;
		std::string outcome;
	};
	const std::vector<Case> cases = {
	    {Type::TEST, "test_long", "0x10", "invalid_option_value"},
	    {Type::TEST, "test_long", "010", "int64_t:10"},
	    {Type::TEST, "test_long", " 10", "int64_t:10"},
	    {Type::TEST, "test_long", "10 ", "invalid_option_value"},
	    {Type::TEST, "test_long", "-10", "int64_t:-10"},
	    {Type::TEST, "test_long", "9223372036854775808", "invalid_option_value"},
	    {Type::TEST, "test_int", "2147483647", "int:2147483647"},
	    {Type::TEST, "test_int", "2147483648", "invalid_option_value"},
	    {Type::TEST, "test_int", "", "invalid_option_value"},
	    {Type::TEST, "test_bool", "TRUE", "bool:1"},
	    {Type::TEST, "test_bool", "False", "bool:0"},
	    {Type::TEST, "test_bool", "1", "bool:1"},
	    {Type::TEST, "test_bool", "0", "bool:0"},
	    {Type::TEST, "test_bool", "2", "bool:1"},
	    {Type::TEST, "test_bool", "yes", "invalid_option_value"},
	    {Type::TEST, "test_double", "4.0", "double:4.000000"},
	    {Type::TEST, "test_double", "4.0 ", "invalid_option_value"},
	    {Type::TEST, "test_string", "", "string:"},
	    {Type::TEST, "test_string", " any text ", "string: any text "},
	    {Type::TEST, "TEST_LONG", "1", "no value"},
	    {Type::SERVER, "test_int", "1", "no value"},
	    {Type::CLIENT, "log_range_block_size", "4GiB", "invalid_option_value"},
	    {Type::CLIENT, "core_versionspersecond", "2000000", "int64_t:2000000"},
	    {Type::CLIENT, "min_trace_severity", "20", "int:20"},
	    {Type::CLIENT, "MIN_TRACE_SEVERITY", "20", "no value"},
	    {Type::CLIENT, "versions_per_second", "1", "int64_t:1"},
	    {Type::CLIENT, "max_versions_in_flight", "1", "no value"},
	    {Type::SERVER, "max_versions_in_flight", "1", "int64_t:1"},
	    {Type::SERVER, "cc_health_trigger_recovery", "true", "bool:1"},
	};
	for (Type type : {Type::CLIENT, Type::SERVER, Type::TEST}) {
		auto collection = IKnobCollection::create(type, false, false);
		for (const Case& c : cases)
			if (c.type == type)
				ASSERT_EQ(std::string(c.name) + "=" + parseOutcome(*collection, c.name, c.text),
				          std::string(c.name) + "=" + c.outcome);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/KnobCollections/isAtomic") {
	auto collection = IKnobCollection::create(Type::TEST, false, false);
	const std::vector<std::pair<const char*, bool>> cases = {
	    {"test_long", false},
	    {"test_atomic_long", true},
	    {"min_trace_severity", false},
	    {"max_metric_size", false},
	    {"too_many", true},
	    {"cc_health_trigger_recovery", false},
	    {"cc_health_trigger_failover", false},
	    {"versions_per_second", true},
	    {"no_such_knob", false},
	    {"TOO_MANY", false},
	};
	for (const auto& [name, atomic] : cases)
		ASSERT_EQ(std::string(name) + (collection->isAtomic(name) ? " atomic" : " not atomic"),
		          std::string(name) + (atomic ? " atomic" : " not atomic"));
	co_return Void();
}

// A value goes to the first set, in the order runtime, client, server, test, whose map of the
// value's own type holds the name; names in both client and server sets go to the client set.
TEST_CASE("/qvnclient/knobs/KnobCollections/assignKnob") {
	auto collection = IKnobCollection::create(Type::TEST, false, false);
	ASSERT(collection->assignKnob("min_trace_severity", 20));
	ASSERT(collection->assignKnob("too_many", 7));
	ASSERT(collection->assignKnob("max_versions_in_flight", int64_t(9)));
	ASSERT(collection->assignKnob("test_int", 5));
	ASSERT(collection->assignKnob("versions_per_second", int64_t(11)));
	ASSERT(collection->assignKnob("backup_lock_bytes", 12));
	ASSERT(collection->assignKnob("backup_lock_bytes", int64_t(13)));
	ASSERT(!collection->assignKnob("too_many", int64_t(7)));
	ASSERT(!collection->assignKnob("test_double", 1));
	ASSERT(!collection->assignKnob("TOO_MANY", 7));
	ASSERT(!collection->assignKnob("no_such_knob", 7));

	ASSERT_EQ(collection->getFlowKnobs().MIN_TRACE_SEVERITY, 20);
	ASSERT_EQ(collection->getClientKnobs().TOO_MANY, 7);
	ASSERT_EQ(collection->getServerKnobs().MAX_VERSIONS_IN_FLIGHT, int64_t(9));
	ASSERT_EQ(collection->getTestKnobs().TEST_INT, 5);
	ASSERT_EQ(collection->getClientKnobs().VERSIONS_PER_SECOND, int64_t(11));
	ASSERT_EQ(collection->getServerKnobs().VERSIONS_PER_SECOND, int64_t(1000000));
	ASSERT_EQ(collection->getClientKnobs().BACKUP_LOCK_BYTES, 12);
	ASSERT_EQ(collection->getServerKnobs().BACKUP_LOCK_BYTES, int64_t(13));
	co_return Void();
}

// Every client, server and test knob can be parsed and set through a test collection by its
// lower-case name.
TEST_CASE("/qvnclient/knobs/KnobCollections/everyKnobSettableByName") {
	auto collection = IKnobCollection::create(Type::TEST, false, false);
	auto textFor = [](KnobKind kind) -> std::string {
		switch (kind) {
		case KnobKind::Int:
			return "7";
		case KnobKind::Int64:
			return "4294967296";
		case KnobKind::Double:
			return "0.25";
		case KnobKind::Bool:
			return "true";
		case KnobKind::String:
			return "set by name";
		}
		return "";
	};
	const std::vector<std::pair<const KnobSet*, KnobCatalogue>> sets = {
	    {&collection->getClientKnobs(), ClientKnobs::catalogue()},
	    {&collection->getServerKnobs(), ServerKnobs::catalogue()},
	    {&collection->getTestKnobs(), TestKnobs::catalogue()},
	};
	for (const auto& [knobs, catalogue] : sets) {
		for (const KnobCatalogueEntry& entry : catalogue) {
			std::string name = lowerCaseKnobName(entry.name);
			// The few names that the client set shares with the server set reach the
			// client's copy.
			if (knobs != sets[0].first && !std::holds_alternative<NoSuchKnob>(sets[0].first->getValue(name))) continue;
			KnobValue value = collection->parseKnobValue(name, textFor(entry.kind));
			ASSERT(collection->assignKnob(name, value));
			ASSERT_EQ(name + "=" + valueIn(*knobs, name.c_str()), name + "=" + knobValueToString(value));
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/KnobCollections/initializeAndReset") {
	auto client = IKnobCollection::create(Type::CLIENT, false, false);
	ASSERT(client->assignKnob("core_versionspersecond", int64_t(2000000)));
	ASSERT_EQ(client->getClientKnobs().TASKBUCKET_TIMEOUT_VERSIONS, 60000000);
	client->initialize(false, false);
	ASSERT_EQ(client->getClientKnobs().CORE_VERSIONSPERSECOND, int64_t(2000000));
	ASSERT_EQ(client->getClientKnobs().TASKBUCKET_TIMEOUT_VERSIONS, 120000000);
	client->reset(false, false);
	ASSERT_EQ(client->getClientKnobs().CORE_VERSIONSPERSECOND, int64_t(1000000));
	ASSERT_EQ(client->getClientKnobs().TASKBUCKET_TIMEOUT_VERSIONS, 60000000);
	ASSERT_EQ(client->getClientKnobs().INIT_MID_SHARD_BYTES, 10000000);

	// In a server collection the server knobs adjust two client knobs of the same
	// collection.
	auto server = IKnobCollection::create(Type::SERVER, false, false);
	ASSERT(server->assignKnob("min_shard_bytes", 40000));
	server->initialize(false, false);
	ASSERT_EQ(server->getClientKnobs().INIT_MID_SHARD_BYTES, 40000);

	// Ratios that fail the server knob check give internal_error; a reset
	// recovers.
	ASSERT(server->assignKnob("available_space_pivot_ratio", 0.5));
	ASSERT(server->assignKnob("cpu_pivot_ratio", 0.5));
	expectInternalError([&] { server->initialize(false, false); });
	server->reset(false, false);
	ASSERT_EQ(server->getServerKnobs().CPU_PIVOT_RATIO, 0.9);
	ASSERT_EQ(server->getClientKnobs().INIT_MID_SHARD_BYTES, 10000000);
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/KnobCollections/clearTestKnobs") {
	auto collection = IKnobCollection::create(Type::TEST, false, false);
	ASSERT(collection->assignKnob("test_int", 5));
	ASSERT(collection->assignKnob("too_many", 7));
	collection->clearTestKnobs();
	ASSERT_EQ(collection->getTestKnobs().TEST_INT, 0);
	ASSERT_EQ(collection->getClientKnobs().TOO_MANY, 7);
	collection->initialize(false, false);
	ASSERT_EQ(collection->getClientKnobs().TOO_MANY, 7);
	collection->reset(false, false);
	ASSERT_EQ(collection->getClientKnobs().TOO_MANY, 1000000);
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/KnobCollections/kinds") {
	auto client = IKnobCollection::create(Type::CLIENT, false, false);
	auto server = IKnobCollection::create(Type::SERVER, false, false);
	expectInternalError([&] { client->getServerKnobs(); });
	expectInternalError([&] { client->getTestKnobs(); });
	expectInternalError([&] { server->getTestKnobs(); });
	expectInternalError([&] { IKnobCollection::create(Type(3), false, false); });
	client->clearTestKnobs();
	server->clearTestKnobs();
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/KnobCollections/setKnob") {
	TraceEventCapture capture;
	auto collection = IKnobCollection::create(Type::CLIENT, false, false);
	collection->setKnob("too_many", 7);
	ASSERT_EQ(collection->getClientKnobs().TOO_MANY, 7);
	try {
		collection->setKnob("too_many", int64_t(8));
		UNREACHABLE();
	} catch (Error& e) {
		ASSERT_EQ(e.code(), error_code_invalid_option_value);
	}
	auto events = capture.eventsOfType("FailedToSetKnob");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(events[0], "KnobName"), std::string("too_many"));
	ASSERT_EQ(TraceEventCapture::field(events[0], "KnobValue"), std::string("int64_t:8"));
	ASSERT_EQ(collection->getClientKnobs().TOO_MANY, 7);
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/KnobCollections/parseForType") {
	const std::vector<std::tuple<Type, const char*, std::string>> cases = {
	    {Type::CLIENT, "too_many", "int:5"},
	    {Type::CLIENT, "min_trace_severity", "int:5"},
	    {Type::CLIENT, "max_versions_in_flight", "invalid_option"},
	    {Type::CLIENT, "test_int", "invalid_option"},
	    {Type::SERVER, "max_versions_in_flight", "int64_t:5"},
	    {Type::SERVER, "test_int", "invalid_option"},
	    {Type::TEST, "test_int", "int:5"},
	    {Type::TEST, "TEST_INT", "invalid_option"},
	};
	for (const auto& [type, name, outcome] : cases) {
		std::string result;
		try {
			result = knobValueToString(IKnobCollection::parseKnobValue(name, "5", type));
		} catch (Error& e) {
			result = e.name();
		}
		ASSERT_EQ(std::string(name) + "=" + result, std::string(name) + "=" + outcome);
	}
	expectInternalError([] { IKnobCollection::parseKnobValue("too_many", "5", Type(3)); });
	co_return Void();
}

// The process-wide collection changes for good, so these run in a child process that reports what
// it saw on standard error after the messages of setupKnobs.
TEST_CASE("/qvnclient/knobs/KnobCollections/setupKnobs") {
	ChildOutcome child = runInChildProcess([] {
		TraceEventCapture capture;
		IKnobCollection::setGlobalKnobCollection(Type::CLIENT, false, false);
		IKnobCollection::setupKnobs({{"MIN_TRACE_SEVERITY", "20"},
		                             {"log_range_block_size", "4GiB"},
		                             {"max_versions_in_flight", "1"},
		                             {"min_trace_severity", "20"},
		                             {"core_versionspersecond", "2000000"},
		                             {"too_many", "7"}});
		IKnobCollection::getMutableGlobalKnobCollection().initialize(false, false);
		fprintf(stderr, "MIN_TRACE_SEVERITY=%d TOO_MANY=%d TASKBUCKET_TIMEOUT_VERSIONS=%d\n",
		        FLOW_KNOBS->MIN_TRACE_SEVERITY, CLIENT_KNOBS->TOO_MANY, CLIENT_KNOBS->TASKBUCKET_TIMEOUT_VERSIONS);
		for (const char* type : {"InvalidKnobName", "InvalidKnobValue"})
			for (const TraceFieldList& event : capture.eventsOfType(type))
				fprintf(stderr, "%s Severity=%s Knob=%s Value=%s\n", type,
				        TraceEventCapture::field(event, "Severity").c_str(),
				        TraceEventCapture::field(event, "Knob").c_str(),
				        TraceEventCapture::field(event, "Value").c_str());
	});
	ASSERT(child.exited && child.exitCode == 0);
	ASSERT_EQ(child.stderrText, std::string("WARNING: Invalid knob option 'MIN_TRACE_SEVERITY'\n"
	                                        "WARNING: Invalid value '4GiB' for knob option "
	                                        "'log_range_block_size'\n"
	                                        "WARNING: Invalid knob option 'max_versions_in_flight'\n"
	                                        "MIN_TRACE_SEVERITY=20 TOO_MANY=7 "
	                                        "TASKBUCKET_TIMEOUT_VERSIONS=120000000\n"
	                                        "InvalidKnobName Severity=30 Knob=MIN_TRACE_SEVERITY Value=20\n"
	                                        "InvalidKnobName Severity=30 Knob=max_versions_in_flight Value=1\n"
	                                        "InvalidKnobValue Severity=30 Knob=log_range_block_size "
	                                        "Value=4GiB\n"));
	co_return Void();
}

TEST_CASE("/qvnclient/knobs/KnobCollections/globalCollection") {
	ChildOutcome child = runInChildProcess([] {
		// A value set on the default collection is lost when the collection is
		// installed.
		IKnobCollection::getMutableGlobalKnobCollection().setKnob("too_many", 7);
		fprintf(stderr, "before=%d\n", CLIENT_KNOBS->TOO_MANY);
		IKnobCollection::setGlobalKnobCollection(Type::CLIENT, false, false);
		fprintf(stderr, "after=%d flow=%d\n", CLIENT_KNOBS->TOO_MANY,
		        FLOW_KNOBS == &IKnobCollection::getGlobalKnobCollection().getFlowKnobs());
		try {
			IKnobCollection::setGlobalKnobCollection(Type::CLIENT, false, false);
		} catch (Error& e) {
			fprintf(stderr, "second=%s\n", e.name());
		}
	});
	ASSERT(child.exited && child.exitCode == 0);
	ASSERT(child.stderrText.find("before=7\nafter=1000000 flow=1\n") != std::string::npos);
	ASSERT(child.stderrText.find("FLOW_KNOBS == &bootstrapGlobalFlowKnobs") != std::string::npos);
	ASSERT(child.stderrText.ends_with("second=internal_error\n"));
	co_return Void();
}
