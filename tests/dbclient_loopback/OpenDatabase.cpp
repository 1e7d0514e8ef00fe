// The end-to-end case of dbclient_loopback: open a database from a test cluster's cluster file
// with tracing on, and follow it until it has proxies, a cluster id, a read version and its first
// metrics report, then drop it.
#include "OpenDatabase.h"

#include <cstdio>
#include <string>

#include "flow/actor/Actor.h"
#include "flow/actor/TimedActors.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/database/Database.h"
#include "qvnclient/database/NetworkOptions.h"
#include "qvnclient/database/NetworkSetup.h"

namespace {

bool expect(bool condition, const std::string& what) {
	if (!condition) std::fprintf(stderr, "dbclient_loopback: failed: %s\n", what.c_str());
	return condition;
}

std::string fieldOf(const TraceEventCapture& capture, const char* type, const char* field) {
	auto events = capture.eventsOfType(type);
	return events.empty() ? std::string("<no event>") : TraceEventCapture::field(events.front(), field);
}

Future<Void> waitForEvent(const TraceEventCapture* capture, const char* type, double seconds) {
	for (double waited = 0; capture->eventsOfType(type).empty() && waited < seconds; waited += 0.1)
		co_await delay(0.1);
	co_return Void();
}

Future<Void> openAndCheck(std::string clusterFile, bool* ok) {
	Optional<Error> err;
	try {
		TraceEventCapture capture;
		Database db = createDatabaseFromClusterFile(clusterFile, 730, IsInternal::True, LocalityData());
		bool good = expect(fieldOf(capture, "ClientStart", "ApiVersion") == "730", "ClientStart with ApiVersion 730");
		good &= expect(fieldOf(capture, "ConnectToDatabase", "ClusterFile") == "file://" + clusterFile,
		               "ConnectToDatabase names the cluster file");
		good &= expect(fieldOf(capture, "ConnectToDatabase", "ConnectionString") ==
		                   db->connectionRecord()->getConnectionString().toString(),
		               "ConnectToDatabase carries the connection string");
		good &= expect(!capture.eventsOfType("DatabaseContextCreated").empty(), "DatabaseContextCreated");

		co_await timeoutError(db->getProxiesReady(), 30);
		auto commit = db->getCommitProxies(UseProvisionalProxies::False);
		auto grv = db->getGrvProxies(UseProvisionalProxies::False);
		good &= expect(commit && commit->size() > 0 && grv && grv->size() > 0, "both proxy models built");

		UID clusterId = co_await timeoutError(getClusterId(db), 30);
		good &= expect(clusterId.isValid(), "a cluster id");

		GetReadVersionRequest request(SpanContext(), 1, GrvPriority::Default, invalidVersion);
		GetReadVersionReply reply = co_await timeoutError(grv->getInterface(0).getConsistentReadVersion.getReply(request), 30);
		good &= expect(reply.version > 0, "a read version");

		co_await waitForEvent(&capture, "TransactionMetrics", 12);
		good &= expect(fieldOf(capture, "TransactionMetrics", "Elapsed") == "0", "first TransactionMetrics Elapsed 0");
		good &= expect(fieldOf(capture, "TransactionMetrics", "ReadVersions") != "<missing>", "counters reported");

		db = Database();
		good &= expect(!capture.eventsOfType("DatabaseContextDestructed").empty(), "DatabaseContextDestructed");
		*ok = good;
	} catch (...) {
		err = currentError();
	}
	if (err.present()) std::fprintf(stderr, "dbclient_loopback: open-database threw %s\n", err.get().name());
	stopNetwork();
	co_return Void();
}

} // namespace

bool openDatabaseCase(const std::string& clusterFile, const std::string& traceDirectory) {
	setNetworkOption(QVNNetworkOptions::TRACE_ENABLE, StringRef(traceDirectory));
	setupNetwork(0, true);
	bool ok = false;
	Future<Void> done = openAndCheck(clusterFile, &ok);
	runNetwork();
	return ok;
}
