// tssComparison: compares a storage server's reply with the reply of its paired testing storage
// server (TSS) to the same request, in the background of the read. It counts both outcomes into
// the pair's TSSMetrics and, on a mismatch, traces it (after asking the rest of the storage team
// when enabled), at most four times per reporting interval of the pair, either in full or as a
// summary with the full text kept for the database. Started by the replica load balancer's
// attempts; nothing it finds reaches the reader.
//
// Per reply type it uses, found by argument-dependent lookup: TSS_doCompare(ss, tss),
// TSS_mismatchEventType(request) and TSS_addMismatchDetails(event, request, ss, tss). A type
// without TSS_doCompare counts as always equal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/Future.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/TimedActors.h"
#include "flow/actor/WaitForAll.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/loadbalance/MultiInterface.h"
#include "qvnrpc/loadbalance/ReplyParts.h"
#include "qvnrpc/loadbalance/TSSMetrics.h"
#include "qvnrpc/rpc/RequestStream.h"

// The simulator's testing-storage-server mode; 3 lowers mismatch events to SevWarnAlways. No
// simulator runs this code yet, so it is fixed.
inline int simulatorTssMode() {
	return 0;
}

template <class Reply>
concept TSSComparableReply = requires(const Reply& reply) {
	TSS_doCompare(reply, reply);
};

// The trace layer's text form of an event's fields: "Name"="Value" pairs joined by ", ".
std::string traceFieldsText(const TraceFieldList& fields);

// The mismatch half of a comparison: the event, the storage-team check, the per-interval cut and
// the full or summary tracing.
template <class Request, class Interface, bool P>
Future<Void> tssReportMismatch(Request request, ReplyOf<Request> ssValue, ReplyOf<Request> tssValue,
                               TSSEndpointData tssData, uint64_t sourceEndpointId,
                               Reference<MultiInterface<ReferencedInterface<Interface>>> storageTeam,
                               RequestStream<Request, P> Interface::*channel) {
	using Reply = ReplyOf<Request>;
	CODE_PROBE(true, "TSS Mismatch");
	const Severity severity = (g_network->isSimulated() && simulatorTssMode() == 3) ? SevWarnAlways : SevError;
	// Written when this ends unless disabled, so a cancelled team check still reports.
	TraceEvent mismatchEvent(severity, TSS_mismatchEventType(request));
	mismatchEvent.setEventLengthLimit(FLOW_KNOBS->TSS_LARGE_TRACE_SIZE);
	mismatchEvent.detail("TSSID", tssData.tssId);
	std::vector<Future<ErrorOr<Reply>>> teamReplies;

	if (FLOW_KNOBS->LOAD_BALANCE_TSS_MISMATCH_VERIFY_SS && storageTeam && storageTeam->size() > 1) {
		CODE_PROBE(true, "checking TSS mismatch against rest of storage team");
		teamReplies.reserve(storageTeam->size() - 1);
		for (int i = 0; i < storageTeam->size(); ++i) {
			const RequestStream<Request, P>& member = storageTeam->get(i, channel);
			if (member.getEndpoint().token.first() == sourceEndpointId) continue;
			request.reply = ReplyPromise<Reply>();
			teamReplies.push_back(member.tryGetReply(request));
		}
		Future<Void> allReady = waitForAllReady(teamReplies);
		co_await allReady;
		int errors = 0, matchSS = 0, matchTSS = 0, matchNeither = 0;
		for (const Future<ErrorOr<Reply>>& f : teamReplies) {
			if (f.isError() || f.get().isError()) {
				++errors;
				continue;
			}
			const Reply& value = f.get().get();
			Optional<LoadBalanceReplyPart> part = replyLoadBalancePart(value);
			if (part.present() && part.get().error.present())
				++errors;
			else if (TSS_doCompare(ssValue, value))
				++matchSS;
			else if (TSS_doCompare(tssValue, value))
				++matchTSS;
			else
				++matchNeither;
		}
		mismatchEvent.detail("TeamCheckErrors", errors)
		    .detail("TeamCheckMatchSS", matchSS)
		    .detail("TeamCheckMatchTSS", matchTSS)
		    .detail("TeamCheckMatchNeither", matchNeither);
	}

	TSSMetrics& metrics = *tssData.metrics;
	++metrics.mismatches;
	if (metrics.mismatches.getIntervalDelta() > 4) {
		mismatchEvent.disable();
		co_return Void();
	}
	TSS_addMismatchDetails(mismatchEvent, request, ssValue, tssValue);
	const bool traceFull = FLOW_KNOBS->LOAD_BALANCE_TSS_MISMATCH_TRACE_FULL;
	CODE_PROBE(traceFull, "Tracing Full TSS Mismatch");
	CODE_PROBE(!traceFull, "Tracing Partial TSS Mismatch and storing the rest in QVN");
	if (!traceFull) {
		const std::string text = traceFieldsText(mismatchEvent.getFields());
		mismatchEvent.disable();
		const UID mismatchId = deterministicRandom()->randomUID();
		metrics.addMismatchDetail(mismatchId, now(), text);
		TraceEvent(severity, TSS_mismatchEventType(request))
		    .detail("TSSID", tssData.tssId)
		    .detail("MismatchId", mismatchId);
	}
	co_return Void();
}

template <class Request, class Interface, bool P>
Future<Void> tssComparison(Request request, Future<ErrorOr<ReplyOf<Request>>> ssReply,
                           Future<ErrorOr<ReplyOf<Request>>> tssReply, TSSEndpointData tssData,
                           uint64_t sourceEndpointId,
                           Reference<MultiInterface<ReferencedInterface<Interface>>> storageTeam,
                           RequestStream<Request, P> Interface::*channel) {
	using Reply = ReplyOf<Request>;
	const double startTime = now();
	double ssEndTime = 0.0, tssEndTime = 0.0;
	Future<Optional<ErrorOr<Reply>>> tssWait =
	    timeout(map(tssReply, [](const ErrorOr<Reply>& r) { return Optional<ErrorOr<Reply>>(r); }),
	            FLOW_KNOBS->LOAD_BALANCE_TSS_TIMEOUT, Optional<ErrorOr<Reply>>(), TaskPriority::DefaultDelay);
	ErrorOr<Reply> ss;
	Optional<ErrorOr<Reply>> tss;
	int ssErrorCode = 0, tssErrorCode = 0;

	bool ssDone = false, tssDone = false;
	while (!ssDone || !tssDone) {
		if (!ssDone && !tssDone) {
			auto fired = co_await choose(ssReply, tssWait);
			if (fired.index() == 0) {
				ss = std::get<0>(std::move(fired));
				ssEndTime = now();
				ssDone = true;
			} else {
				tss = std::get<1>(std::move(fired));
				tssEndTime = now();
				tssDone = true;
			}
		} else if (!ssDone) {
			ss = co_await ssReply;
			ssEndTime = now();
			ssDone = true;
		} else {
			tss = co_await tssWait;
			tssEndTime = now();
			tssDone = true;
		}
	}

	TSSMetrics& metrics = *tssData.metrics;
	++metrics.requests;
	if (ss.isError()) {
		ssErrorCode = ss.getError().code();
		metrics.ssError(ssErrorCode);
	}
	if (!tss.present()) {
		++metrics.tssTimeouts;
	} else if (tss.get().isError()) {
		tssErrorCode = tss.get().getError().code();
		metrics.tssError(tssErrorCode);
	}

	if (!ss.isError() && tss.present() && !tss.get().isError()) {
		const Reply& ssValue = ss.get();
		const Reply& tssValue = tss.get().get();
		Optional<LoadBalanceReplyPart> ssPart = replyLoadBalancePart(ssValue);
		Optional<LoadBalanceReplyPart> tssPart = replyLoadBalancePart(tssValue);
		ASSERT(ssPart.present() == tssPart.present());
		if (ssPart.present() && tssPart.get().error.present()) {
			tssErrorCode = tssPart.get().error.get().code();
			metrics.tssError(tssErrorCode);
		} else if (ssPart.present() && ssPart.get().error.present()) {
			ssErrorCode = ssPart.get().error.get().code();
			metrics.ssError(ssErrorCode);
		} else {
			metrics.addLatencies(request, ssEndTime - startTime, tssEndTime - startTime);
			// Types without a comparison always agree.
			if constexpr (TSSComparableReply<Reply>) {
				if (!TSS_doCompare(ssValue, tssValue)) {
					Future<Void> reported = tssReportMismatch<Request, Interface, P>(
					    request, ssValue, tssValue, tssData, sourceEndpointId, storageTeam, channel);
					co_await reported;
				}
			}
		}
	}

	if (ssErrorCode != 0 && tssErrorCode != 0 && ssErrorCode != tssErrorCode) {
		TraceEvent("TSSErrorMismatch")
		    .suppressRepeatsFor(1.0)
		    .detail("TSSID", tssData.tssId)
		    .detail("SSError", ssErrorCode)
		    .detail("TSSError", tssErrorCode);
	}
	co_return Void();
}
