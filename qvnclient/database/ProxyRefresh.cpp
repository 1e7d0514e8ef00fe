// The context's proxy models: rebuilt lazily when the client information's id changes, waited for
// when there are none, and watched by the monitor that fires the proxy-change trigger and, under a
// test option, checks that the previous read-version proxies no longer answer. Also the expiry of
// the client's tag throttles.
#include "qvnclient/database/DatabaseContext.h"

#include "flow/actor/Actor.h"
#include "flow/actor/ActorCollection.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/WaitForAll.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/trace/Trace.h"
#include "flow/trace/Tracing.h"

void DatabaseContext::refreshProxies() {
	const ClientDBInfo& info = clientInfo->get();
	if (proxiesClientInfoId == info.id) return;
	proxiesClientInfoId = info.id;
	commitProxies.clear();
	grvProxies.clear();
	storageVersionVector.clear();
	bool commitProxyProvisional = false, grvProxyProvisional = false;
	if (!info.commitProxies.empty()) {
		commitProxies = makeReference<ModelInterface<CommitProxyInterface>>(info.commitProxies, BalanceOnRequests::False);
		commitProxyProvisional = info.commitProxies[0].provisional;
	}
	if (!info.grvProxies.empty()) {
		grvProxies = makeReference<ModelInterface<GrvProxyInterface>>(info.grvProxies, BalanceOnRequests::True);
		grvProxyProvisional = info.grvProxies[0].provisional;
	}
	if (!info.commitProxies.empty() && !info.grvProxies.empty()) {
		ASSERT(commitProxyProvisional == grvProxyProvisional);
		proxiesProvisional = commitProxyProvisional;
	}
}

Reference<ModelInterface<CommitProxyInterface>> DatabaseContext::getCommitProxies(UseProvisionalProxies useProvisional) {
	refreshProxies();
	if (proxiesProvisional && !useProvisional) return Reference<ModelInterface<CommitProxyInterface>>();
	return commitProxies;
}

Reference<ModelInterface<GrvProxyInterface>> DatabaseContext::getGrvProxies(UseProvisionalProxies useProvisional) {
	refreshProxies();
	if (proxiesProvisional && !useProvisional) return Reference<ModelInterface<GrvProxyInterface>>();
	return grvProxies;
}

namespace {

Future<Reference<ModelInterface<CommitProxyInterface>>> commitProxiesWhenPresent(DatabaseContext* cx,
                                                                                UseProvisionalProxies useProvisional) {
	while (true) {
		Reference<ModelInterface<CommitProxyInterface>> proxies = cx->getCommitProxies(useProvisional);
		if (proxies) co_return proxies;
		Future<Void> changed = cx->onProxiesChanged();
		co_await changed;
	}
}

bool sameProxies(const std::vector<CommitProxyInterface>& a, const std::vector<CommitProxyInterface>& b) {
	if (a.size() != b.size()) return false;
	for (size_t i = 0; i < a.size(); ++i)
		if (a[i].id() != b[i].id()) return false;
	return true;
}

bool sameProxies(const std::vector<GrvProxyInterface>& a, const std::vector<GrvProxyInterface>& b) {
	if (a.size() != b.size()) return false;
	for (size_t i = 0; i < a.size(); ++i)
		if (a[i].id() != b[i].id()) return false;
	return true;
}

Future<Void> assertFailure(GrvProxyInterface proxy, Future<ErrorOr<GetReadVersionReply>> reply) {
	Optional<Error> err;
	try {
		ErrorOr<GetReadVersionReply> result = co_await reply;
		if (result.present()) {
			TraceEvent(SevError, "GotStaleReadVersion")
			    .detail("Remote", proxy.getConsistentReadVersion.getEndpoint().getPrimaryAddress().toString())
			    .detail("Provisional", proxy.provisional ? 1 : 0)
			    .detail("ReadVersion", result.get().version);
			ASSERT(!g_network->isSimulated() || (false));
		}
	} catch (...) {
		err = currentError();
	}
	if (err.present() && err.get().code() == error_code_operation_cancelled) throw err.get();
	co_return Void();
}

} // namespace

Future<Void> attemptGRVFromOldProxies(std::vector<GrvProxyInterface> oldProxies,
                                      std::vector<GrvProxyInterface> newProxies) {
	TraceEvent event("AttemptGRVFromOldProxies");
	event.detail("NumOldProxies", uint64_t(oldProxies.size())).detail("NumNewProxies", uint64_t(newProxies.size()));
	for (size_t i = 0; i < oldProxies.size(); ++i)
		event.detail(("OldProxy" + std::to_string(i)).c_str(), oldProxies[i].id());
	for (size_t i = 0; i < newProxies.size(); ++i)
		event.detail(("NewProxy" + std::to_string(i)).c_str(), newProxies[i].id());
	event.log();
	GetReadVersionRequest request(SpanContext(), 1, GrvPriority::Immediate, 1);
	std::vector<Future<Void>> checks;
	for (const GrvProxyInterface& proxy : oldProxies) {
		request.reply = ReplyPromise<GetReadVersionReply>();
		checks.push_back(assertFailure(proxy, proxy.getConsistentReadVersion.tryGetReply(request)));
	}
	if (checks.empty()) return Void();
	return waitForAllReady(checks);
}

Future<Reference<ModelInterface<CommitProxyInterface>>> DatabaseContext::getCommitProxiesFuture(
    UseProvisionalProxies useProvisional) {
	return commitProxiesWhenPresent(this, useProvisional);
}

Future<Void> DatabaseContext::onProxiesChanged() {
	proxyMemoryLimitBackoff = 0.0;
	return proxiesChangeTrigger.onTrigger();
}

bool DatabaseContext::isCurrentGrvProxy(UID proxyId) const {
	for (const GrvProxyInterface& proxy : clientInfo->get().grvProxies)
		if (proxy.id() == proxyId) return true;
	CODE_PROBE(true, "stale GRV proxy detected");
	return false;
}

void DatabaseContext::expireThrottles() {
	for (auto& [priority, throttles] : tagThrottles) {
		for (auto it = throttles.begin(); it != throttles.end();) {
			if (it->second.expiration <= now()) {
				CODE_PROBE(true, "Expiring client throttle");
				it = throttles.erase(it);
			} else {
				++it;
			}
		}
	}
}

Future<Void> monitorClientDBInfoChange(DatabaseContext* cx, Reference<AsyncVar<ClientDBInfo>> clientInfo,
                                       AsyncTrigger* proxiesChangeTrigger) {
	std::vector<CommitProxyInterface> curCommitProxies = clientInfo->get().commitProxies;
	std::vector<GrvProxyInterface> curGrvProxies = clientInfo->get().grvProxies;
	ActorCollection checks(false);
	Future<Void> changed = clientInfo->onChange();
	while (true) {
		auto fired = co_await choose(changed, checks.getResult());
		if (fired.index() == 1) {
			// A collection that never returns when empty ends only with an error, thrown above.
			UNSTOPPABLE_ASSERT(false);
		}
		changed = clientInfo->onChange();
		const ClientDBInfo& info = clientInfo->get();
		if (sameProxies(info.commitProxies, curCommitProxies) && sameProxies(info.grvProxies, curGrvProxies)) continue;
		double draw = deterministicRandom()->uniform01();
		if (draw < cx->causalReadRiskyTestProbability && !curGrvProxies.empty() && !info.grvProxies.empty() &&
		    !info.grvProxies[0].provisional)
			checks.add(attemptGRVFromOldProxies(curGrvProxies, info.grvProxies));
		curCommitProxies = info.commitProxies;
		curGrvProxies = info.grvProxies;
		proxiesChangeTrigger->trigger();
	}
}
