// ModelInterface<T>: the equivalent servers of one stateless role (commit proxies, read-version
// proxies, configuration nodes) with the chance of each being chosen first. Read-version proxies
// report a busy figure in every reply, and a periodic update moves the chances away from the
// busier servers within fixed bounds; every other model stays uniform. The proxy load balancer
// (BasicLoadBalance.h) draws from it; the database context builds one per role and replaces it
// when the role's servers change.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Future.h"
#include "flow/actor/TimedActors.h"
#include "flow/net/Network.h"
#include "flow/util/Reference.h"
#include "qvnrpc/loadbalance/LoadBalanceParams.h"
#include "qvnrpc/rpc/RequestStream.h"

// The chances of n alternatives, kept apart from the interfaces so that the arithmetic has one
// definition for every role.
class AlternativeProbabilities {
public:
	struct Entry {
		double probability = 0;
		// Running sum in order; the last entry holds exactly 1.
		double cumulativeProbability = 0;
		// Request count times BASIC_LOAD_BALANCE_COMPUTE_PRECISION plus the busy share in units of
		// 1/BASIC_LOAD_BALANCE_COMPUTE_PRECISION; -1 until the server reports.
		int32_t busyFigure = -1;
		double lastUpdate = 0;
	};

	AlternativeProbabilities(int count, BalanceOnRequests balanceOnRequests);

	int size() const { return int(entries.size()); }
	const Entry& entry(int index) const { return entries[index]; }
	BalanceOnRequests balancesOnRequests() const { return balanceOnRequests; }

	void updateRecent(int index, int32_t busyFigure, double time);
	// Leaves everything unchanged when a server has not reported within half the update period
	// or when the total load is too small to judge.
	void updateProbabilities(double time);
	// The first alternative whose cumulative probability is not below r (r in [0, 1)).
	int alternativeFor(double r) const;

private:
	std::vector<Entry> entries;
	BalanceOnRequests balanceOnRequests;
};

template <class T>
class ModelInterface : public ThreadUnsafeReferenceCounted<ModelInterface<T>> {
public:
	ModelInterface(const std::vector<T>& servers, BalanceOnRequests balanceOnRequests)
	    : interfaces(servers), probabilities(int(servers.size()), balanceOnRequests) {
		if (!servers.empty()) {
			// The updater is a member, so it ends with the model and may hold a plain pointer.
			updater = recurring([this]() { probabilities.updateProbabilities(now()); },
			                    FLOW_KNOBS->BASIC_LOAD_BALANCE_UPDATE_RATE, TaskPriority::DefaultDelay);
		}
	}
	virtual ~ModelInterface() = default;

	int size() const { return int(interfaces.size()); }
	const T& getInterface(int index) const { return interfaces[index]; }
	template <class Request, bool P>
	const RequestStream<Request, P>& get(int index, RequestStream<Request, P> T::*channel) const {
		return interfaces[index].*channel;
	}

	int getBest() const { return probabilities.alternativeFor(deterministicRandom()->uniform01()); }
	void updateRecent(int index, int32_t busyFigure) { probabilities.updateRecent(index, busyFigure, now()); }
	void updateProbabilities() { probabilities.updateProbabilities(now()); }
	const AlternativeProbabilities& getProbabilities() const { return probabilities; }
	// A model is built from the current server list and never goes stale by itself.
	bool alwaysFresh() const { return true; }

private:
	std::vector<T> interfaces;
	AlternativeProbabilities probabilities;
	Future<Void> updater;
};
