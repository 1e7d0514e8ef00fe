// ClientLeaderRegInterface: a client's handle on one coordinator, whose streams every coordinator
// serves at the same well-known endpoints, with the coordinator requests sent on them
// (GetLeaderRequest, OpenDatabaseCoordRequest, CheckDescriptorMutableRequest) and the random order in which the
// coordinators are tried. A coordinator named by host name gets unserved placeholder streams:
// senders test coordinatorHostname first and go through the resolved address instead.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/net/Hostname.h"
#include "flow/net/NetworkAddress.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/LeaderInfo.h"
#include "qvnclient/interfaces/OpenDatabaseCoordRequest.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/RequestStream.h"

// The coordinators' well-known endpoint indices.
enum CoordinatorEndpoints : uint32_t {
	WLTOKEN_LEADER = 3,
	WLTOKEN_CLIENT_INFO = 4,
	WLTOKEN_DESCRIPTOR_CHECK = 12,
};

// Which leader the coordinator nominates; answered when it differs from knownChangeID.
struct GetLeaderRequest {
	static constexpr FileIdentifier file_identifier = 214727;

	Key clusterKey;
	UID knownChangeID;
	ReplyPromise<Optional<LeaderInfo>> reply;

	GetLeaderRequest() = default;
	GetLeaderRequest(Key clusterKey, UID knownChangeID) : clusterKey(std::move(clusterKey)), knownChangeID(knownChangeID) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, clusterKey, knownChangeID, reply);
	}
};

struct CheckDescriptorMutableReply {
	static constexpr FileIdentifier file_identifier = 7784299;

	bool isMutable = false;

	CheckDescriptorMutableReply() = default;
	explicit CheckDescriptorMutableReply(bool isMutable) : isMutable(isMutable) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, isMutable);
	}
};

// Whether the coordinators allow the cluster description to change.
struct CheckDescriptorMutableRequest {
	static constexpr FileIdentifier file_identifier = 214729;

	ReplyPromise<CheckDescriptorMutableReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};

class ClientLeaderRegInterface {
public:
	RequestStream<GetLeaderRequest, true> leaderStream;
	RequestStream<OpenDatabaseCoordRequest, true> clientInfoStream;
	RequestStream<CheckDescriptorMutableRequest, false> descriptorCheckStream;
	// Declared last so that it is released first.
	Optional<Hostname> coordinatorHostname;

	// Local placeholder streams, served by nobody.
	ClientLeaderRegInterface() = default;
	// The coordinator at `remote`: its well-known endpoints.
	explicit ClientLeaderRegInterface(const NetworkAddress& remote);
	// The coordinator named `hostname`, reached by resolving it for every request.
	explicit ClientLeaderRegInterface(Hostname hostname);

	// The serving side: registers this process's streams at the well-known indices.
	static ClientLeaderRegInterface serving();

	// The host name ("host:port", ":tls") when named so, else the address of leaderStream.
	std::string addressText() const;
};

// Whether the coordinators allow the cluster description to change, asked of `coordinator`. One
// named by host name is asked at index 12 of the resolved address (until an answer comes), since
// its placeholder stream is served by nobody; otherwise the request goes on its stream.
Future<CheckDescriptorMutableReply> checkDescriptorMutable(const ClientLeaderRegInterface& coordinator);

// Shuffles `list` in place, by default with the thread's deterministic random source, so that the
// order is reproducible from the seed: for each i in order one draw j from [i, n), and entries i
// and j swap when they differ.
template <class T>
void shuffleCoordinators(std::vector<T>& list, IRandom& random = *deterministicRandom()) {
	const int n = int(list.size());
	for (int i = 0; i < n; ++i) {
		const int j = random.uniformInt(i, n);
		if (j != i) std::swap(list[i], list[j]);
	}
}
