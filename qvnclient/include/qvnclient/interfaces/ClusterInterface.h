// ClusterInterface: the cluster controller's ten client request streams, and
// ClusterControllerClientInterface, the record the controller publishes in the leader record's
// serializedInfo. The client reads them (it never serves them); asyncDeserializeClusterInterface
// turns the leader monitor's serialized bytes into the variable that callers wait on and send
// through. An interface's identity is the token of its openDatabase stream alone.
#pragma once

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/AsyncVar.h"
#include "flow/actor/Choose.h"
#include "flow/actor/Future.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/util/UID.h"
#include "flow/util/Void.h"
#include "qvnclient/interfaces/ClientWorkerInterface.h"
#include "qvnclient/interfaces/ClusterAdminRequests.h"
#include "qvnclient/interfaces/FailureMonitoringRequest.h"
#include "qvnclient/interfaces/OpenDatabaseRequest.h"
#include "qvnclient/interfaces/StatusRequest.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/RequestStream.h"

struct ClusterInterface {
	RequestStream<OpenDatabaseRequest> openDatabase;
	RequestStream<FailureMonitoringRequest> failureMonitoring;
	RequestStream<StatusRequest> clusterStatus;
	RequestStream<ReplyPromise<Void>> ping;
	RequestStream<GetClientWorkersRequest> getClientWorkers;
	RequestStream<ForceRecoveryRequest> forceRecovery;
	RequestStream<MoveShardRequest> moveShard;
	RequestStream<RepairSystemDataRequest> repairSystemData;
	RequestStream<SplitShardRequest> splitShard;
	RequestStream<TriggerAuditRequest> triggerAudit;

	// The openDatabase token; an unregistered queue is registered first.
	UID id() const { return openDatabase.getEndpoint().token; }
	bool operator==(const ClusterInterface& other) const { return id() == other.id(); }

	// For a serving process: registers every stream, each with its own token.
	void initEndpoints() const {
		openDatabase.getEndpoint();
		failureMonitoring.getEndpoint();
		clusterStatus.getEndpoint();
		ping.getEndpoint();
		getClientWorkers.getEndpoint();
		forceRecovery.getEndpoint();
		moveShard.getEndpoint();
		repairSystemData.getEndpoint();
		splitShard.getEndpoint();
		triggerAudit.getEndpoint();
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, openDatabase, failureMonitoring, clusterStatus, ping, getClientWorkers, forceRecovery, moveShard,
		           repairSystemData, splitShard, triggerAudit);
	}
};

struct ClusterControllerClientInterface {
	static constexpr FileIdentifier file_identifier = 14997695;

	ClusterInterface clientInterface;

	bool operator==(const ClusterControllerClientInterface& other) const {
		return clientInterface == other.clientInterface;
	}

	// The versioned object form that a leader record's serializedInfo holds; for a serving process
	// (the system itself never publishes one).
	Value toSerializedInfo() const { return ObjectWriter::toValue(*this, IncludeVersion()); }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, clientInterface);
	}
};

// Keeps `outKnownLeader` equal to the record read from `serializedInfo` (absent for empty bytes),
// set only when it differs. Never ends with a value; the first error (an unreadable record among
// them) ends it, and nothing retries.
template <class T>
Future<Void> asyncDeserialize(Reference<AsyncVar<Value>> serializedInfo,
                              Reference<AsyncVar<Optional<T>>> outKnownLeader) {
	while (true) {
		Optional<T> known;
		if (serializedInfo->get().size())
			known = ObjectReader::fromStringRef<T>(serializedInfo->get(), IncludeVersion());
		outKnownLeader->set(known);
		Future<Void> changed = serializedInfo->onChange();
		co_await changed;
	}
}

// The same, into the variable of cluster interfaces that callers hold.
inline Future<Void> asyncDeserializeClusterInterface(Reference<AsyncVar<Value>> serializedInfo,
                                                     Reference<AsyncVar<Optional<ClusterInterface>>> outKnownLeader) {
	auto knownLeader = makeReference<AsyncVar<Optional<ClusterControllerClientInterface>>>();
	Future<Void> deserializer = asyncDeserialize(serializedInfo, knownLeader);
	while (true) {
		// The deserializer's first pass has run already: take its value before waiting.
		Optional<ClusterInterface> known;
		if (knownLeader->get().present()) known = knownLeader->get().get().clientInterface;
		outKnownLeader->set(known);
		Future<Void> changed = knownLeader->onChange();
		// The deserializer is listed first, so that its end wins when both are ready.
		auto fired = co_await choose(deserializer, changed);
		if (fired.index() == 0) UNREACHABLE(); // it never ends with a value
	}
}
