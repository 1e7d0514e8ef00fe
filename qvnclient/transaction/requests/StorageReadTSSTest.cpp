// The testing-storage-server comparison over range reads: what each pair of outcomes counts,
// mismatch reporting in summary and in full, the storage-team check, and the silent mismatches
// past four per reporting interval.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/interfaces/StorageServerInterface.h"
#include "qvnclient/types/TSSComparison.h"
#include "qvnclient/types/TSSMetrics.h"
#include "qvnrpc/loadbalance/TSSComparisonActor.h"
#include "support/ScriptedFailureMonitor.h"

namespace {

using Team = Reference<MultiInterface<ReferencedInterface<StorageServerInterface>>>;

GetKeyValuesReply rows(int count, bool more = false, int errorCode = 0) {
	GetKeyValuesReply reply;
	for (int i = 0; i < count; ++i) {
		const std::string key = "k" + std::to_string(i);
		reply.data.pushBackCopy(reply.arena, KeyValueRef(StringRef(key), "v"_sr));
	}
	reply.more = more;
	if (errorCode) reply.error = Error(errorCode);
	return reply;
}

Team teamOf(const std::vector<StorageServerInterface>& servers) {
	std::vector<Reference<ReferencedInterface<StorageServerInterface>>> list;
	for (const auto& s : servers)
		list.push_back(makeReference<ReferencedInterface<StorageServerInterface>>(s, 0));
	return makeReference<MultiInterface<ReferencedInterface<StorageServerInterface>>>(list);
}

// One comparison of the two given outcomes (absent TSS outcome: the TSS never answers).
Future<Void> compare(Reference<TSSMetrics> metrics, ErrorOr<GetKeyValuesReply> ss,
                     Optional<ErrorOr<GetKeyValuesReply>> tss, Team team = Team(), uint64_t source = 0) {
	// Arguments are built beforehand: temporaries inside a co_await expression are not safe here.
	Promise<ErrorOr<GetKeyValuesReply>> never;
	Future<ErrorOr<GetKeyValuesReply>> tssFuture =
	    tss.present() ? Future<ErrorOr<GetKeyValuesReply>>(tss.get()) : never.getFuture();
	Future<ErrorOr<GetKeyValuesReply>> ssFuture = ss;
	TSSEndpointData pairing{UID(0xABC, 0), Endpoint(), metrics};
	Future<Void> done = tssComparison<GetKeyValuesRequest, StorageServerInterface, true>(
	    GetKeyValuesRequest(), ssFuture, tssFuture, pairing, source, team, &StorageServerInterface::getKeyValues);
	co_await done;
	co_return Void();
}

// Answers each range read with `reply`, or fails it with `errorCode`.
Future<Void> serveRange(FutureStream<GetKeyValuesRequest> requests, GetKeyValuesReply reply, int errorCode) {
	while (true) {
		GetKeyValuesRequest request = co_await requests;
		if (errorCode)
			request.reply.sendError(Error(errorCode));
		else
			request.reply.send(reply);
	}
}

} // namespace

TEST_CASE("/qvnclient/requests/TSS/outcomes") {
	ScopedFlowKnob<double> tssTimeout(&FlowKnobs::LOAD_BALANCE_TSS_TIMEOUT, 0.001);
	const int wrongShard = error_code_wrong_shard_server, tooOld = error_code_transaction_too_old;
	struct Case {
		ErrorOr<GetKeyValuesReply> ss;
		Optional<ErrorOr<GetKeyValuesReply>> tss;
		int ssErrors, tssErrors, timeouts, ssCode, tssCode;
		bool errorMismatchEvent, latencies;
	};
	const std::vector<Case> cases = {
	    {rows(2), Optional<ErrorOr<GetKeyValuesReply>>(), 0, 0, 1, 0, 0, false, false},
	    {rows(2), ErrorOr<GetKeyValuesReply>(rows(2)), 0, 0, 0, 0, 0, false, true},
	    {ErrorOr<GetKeyValuesReply>(Error(wrongShard)), ErrorOr<GetKeyValuesReply>(Error(wrongShard)), 1, 1, 0,
	     wrongShard, wrongShard, false, false},
	    {ErrorOr<GetKeyValuesReply>(Error(wrongShard)), ErrorOr<GetKeyValuesReply>(Error(tooOld)), 1, 1, 0, wrongShard,
	     tooOld, true, false},
	    // Both reply parts carry errors: only the TSS's counts.
	    {rows(0, false, wrongShard), ErrorOr<GetKeyValuesReply>(rows(0, false, tooOld)), 0, 1, 0, 0, tooOld, false,
	     false},
	    {rows(0, false, wrongShard), ErrorOr<GetKeyValuesReply>(rows(1)), 1, 0, 0, wrongShard, 0, false, false},
	};
	for (const Case& c : cases) {
		TraceEventCapture capture;
		Reference<TSSMetrics> metrics = makeReference<TSSMetrics>();
		Future<Void> done = compare(metrics, c.ss, c.tss);
		co_await done;
		ASSERT_EQ(metrics->requests.value(), 1);
		ASSERT_EQ(metrics->ssErrors.value(), c.ssErrors);
		ASSERT_EQ(metrics->tssErrors.value(), c.tssErrors);
		ASSERT_EQ(metrics->tssTimeouts.value(), c.timeouts);
		if (c.ssCode) ASSERT_EQ(metrics->ssErrorsByCode[c.ssCode], uint64_t(1));
		if (c.tssCode) ASSERT_EQ(metrics->tssErrorsByCode[c.tssCode], uint64_t(1));
		ASSERT_EQ(metrics->SSgetKeyValuesLatency.getPopulationSize() > 0, c.latencies);
		ASSERT_EQ(metrics->mismatches.value(), 0);
		auto events = capture.eventsOfType("TSSErrorMismatch");
		ASSERT_EQ(events.size() > 0, c.errorMismatchEvent);
		if (c.errorMismatchEvent) {
			ASSERT_EQ(TraceEventCapture::field(events[0], "SSError"), std::to_string(wrongShard));
			ASSERT_EQ(TraceEventCapture::field(events[0], "TSSError"), std::to_string(tooOld));
			ASSERT_EQ(TraceEventCapture::field(events[0], "TSSID"), std::string("0000000000000abc"));
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/requests/TSS/mismatchSummary") {
	ScopedFlowKnob<bool> verify(&FlowKnobs::LOAD_BALANCE_TSS_MISMATCH_VERIFY_SS, false);
	ScopedFlowKnob<bool> full(&FlowKnobs::LOAD_BALANCE_TSS_MISMATCH_TRACE_FULL, false);
	TraceEventCapture capture;
	Reference<TSSMetrics> metrics = makeReference<TSSMetrics>();
	metrics->mismatches.beginInterval();
	// Five mismatches in one interval: four summaries with their detailed records, the fifth only
	// counted.
	const GetKeyValuesReply three = rows(3), four = rows(4);
	for (int i = 0; i < 5; ++i) {
		Future<Void> done = compare(metrics, three, ErrorOr<GetKeyValuesReply>(four));
		co_await done;
	}
	ASSERT_EQ(metrics->mismatches.value(), 5);
	ASSERT_EQ(metrics->detailedMismatches.size(), size_t(4));
	auto events = capture.eventsOfType("TSSMismatchGetKeyValues");
	ASSERT_EQ(events.size(), size_t(4));
	ASSERT_EQ(TraceEventCapture::field(events[0], "TSSID"), std::string("0000000000000abc"));
	ASSERT_EQ(TraceEventCapture::field(events[0], "MismatchId"),
	          metrics->detailedMismatches[0].mismatchId.shortString());
	ASSERT_EQ(TraceEventCapture::field(events[0], "MismatchIndex"), std::string("<missing>"));
	const std::string& text = metrics->detailedMismatches[0].traceString;
	ASSERT(text.find("\"MismatchIndex\"=\"3\"") != std::string::npos);
	ASSERT(text.find("\"MismatchSSKey\"=\"missing\"") != std::string::npos);
	ASSERT(text.find("\"TSSID\"=\"0000000000000abc\"") != std::string::npos);

	// A new interval traces again; equal rows with a different `more` flag are a mismatch too.
	metrics->mismatches.beginInterval();
	Future<Void> moreDiffers = compare(metrics, rows(2, true), ErrorOr<GetKeyValuesReply>(rows(2, false)));
	co_await moreDiffers;
	ASSERT_EQ(capture.eventsOfType("TSSMismatchGetKeyValues").size(), size_t(5));
	co_return Void();
}

TEST_CASE("/qvnclient/requests/TSS/teamCheck") {
	ScriptedFailureMonitor monitor;
	ScopedFlowKnob<bool> verify(&FlowKnobs::LOAD_BALANCE_TSS_MISMATCH_VERIFY_SS, true);
	ScopedFlowKnob<bool> full(&FlowKnobs::LOAD_BALANCE_TSS_MISMATCH_TRACE_FULL, true);
	// The source server (not asked again), one member agreeing with it, one failing.
	std::vector<StorageServerInterface> servers(3);
	std::vector<Future<Void>> serving = {
	    serveRange(servers[0].getKeyValues.getFuture(), rows(9), 0),
	    serveRange(servers[1].getKeyValues.getFuture(), rows(3), 0),
	    serveRange(servers[2].getKeyValues.getFuture(), rows(3), error_code_wrong_shard_server)};
	TraceEventCapture capture;
	Reference<TSSMetrics> metrics = makeReference<TSSMetrics>();
	const uint64_t source = servers[0].getKeyValues.getEndpoint().token.first();
	Future<Void> done = compare(metrics, rows(3), ErrorOr<GetKeyValuesReply>(rows(4)), teamOf(servers), source);
	co_await done;
	auto events = capture.eventsOfType("TSSMismatchGetKeyValues");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(events[0], "TeamCheckErrors"), std::string("1"));
	ASSERT_EQ(TraceEventCapture::field(events[0], "TeamCheckMatchSS"), std::string("1"));
	ASSERT_EQ(TraceEventCapture::field(events[0], "TeamCheckMatchTSS"), std::string("0"));
	ASSERT_EQ(TraceEventCapture::field(events[0], "TeamCheckMatchNeither"), std::string("0"));
	ASSERT_EQ(TraceEventCapture::field(events[0], "MismatchIndex"), std::string("3"));
	ASSERT(metrics->detailedMismatches.empty());
	co_return Void();
}
