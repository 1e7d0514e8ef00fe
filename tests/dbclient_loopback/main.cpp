// dbclient_loopback: checks of the database client that need a process of their own, because the
// network can be set up only once per process. `dbclient_loopback <case>` runs one case and exits
// 0 when it holds; tests/e2e/dbclient_loopback.sh runs every case.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/database/NetworkOptions.h"
#include "qvnclient/database/NetworkSetup.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

bool check(bool condition, const char* what) {
	if (!condition) std::fprintf(stderr, "dbclient_loopback: failed: %s\n", what);
	return condition;
}

Future<Void> stopAfterOneTurn() {
	co_await delay(0);
	stopNetwork();
	co_return Void();
}

bool secondSetup() {
	setupNetwork();
	INetwork* first = g_network;
	return check(errorCodeOf([] { setupNetwork(); }) == error_code_network_already_setup, "second set-up gives 2009") &&
	       check(g_network == first, "the first network stays");
}

bool notSetUp() {
	return check(errorCodeOf([] { runNetwork(); }) == error_code_network_not_setup, "run before set-up gives 2008") &&
	       check(errorCodeOf([] { stopNetwork(); }) == error_code_network_not_setup, "stop before set-up gives 2008");
}

bool restart() {
	setupNetwork();
	Future<Void> stopper = stopAfterOneTurn();
	runNetwork();
	return check(stopper.isReady(), "the loop ran until stopped") &&
	       check(errorCodeOf([] { runNetwork(); }) == error_code_network_cannot_be_restarted, "second run gives 2025");
}

bool pendingKnobs() {
	setNetworkOption(QVNNetworkOptions::KNOB, "location_cache_eviction_size=5"_sr);
	setNetworkOption(QVNNetworkOptions::KNOB, "trace_log_file_identifier_max_length=9"_sr);
	setNetworkOption(QVNNetworkOptions::KNOB, "location_cache_eviction_size=7"_sr);
	setupNetwork();
	return check(CLIENT_KNOBS->LOCATION_CACHE_EVICTION_SIZE == 7, "the later setting wins") &&
	       check(CLIENT_KNOBS->TRACE_LOG_FILE_IDENTIFIER_MAX_LENGTH == 9, "a second knob applied") &&
	       check(networkOptions.logClientInfo == Optional<bool>(true), "statistics logging on by default");
}

bool rejectedKnob() {
	// A value of the wrong kind, which only the collection itself refuses.
	networkOptions.knobs["location_cache_eviction_size"] = KnobValue(std::string("many"));
	TraceEventCapture capture;
	int code = errorCodeOf([] { setupNetwork(); });
	return check(code == error_code_invalid_option_value, "a refused knob fails set-up with 2006") &&
	       check(!capture.eventsOfType("FailedToSetKnob").empty(), "FailedToSetKnob traced") &&
	       check(g_network == nullptr, "no network made");
}

bool statisticsDisabled() {
	setNetworkOption(QVNNetworkOptions::DISABLE_CLIENT_STATISTICS_LOGGING);
	setupNetwork();
	return check(networkOptions.logClientInfo == Optional<bool>(false), "statistics logging stays off");
}

} // namespace

int main(int argc, char** argv) {
	const std::map<std::string, std::function<bool()>> cases = {
		{ "second-setup", secondSetup },   { "not-setup", notSetUp },         { "restart", restart },
		{ "pending-knobs", pendingKnobs }, { "rejected-knob", rejectedKnob }, { "statistics-disabled", statisticsDisabled },
	};
	if (argc < 2 || !cases.count(argv[1])) {
		std::fprintf(stderr, "usage: dbclient_loopback <case>; cases:");
		for (auto& [name, _] : cases)
			std::fprintf(stderr, " %s", name.c_str());
		std::fprintf(stderr, "\n");
		return 2;
	}
	bool ok = false;
	try {
		ok = cases.at(argv[1])();
	} catch (const Error& e) {
		std::fprintf(stderr, "dbclient_loopback: %s threw %s (%d)\n", argv[1], e.name(), e.code());
	}
	return ok ? 0 : 1;
}
