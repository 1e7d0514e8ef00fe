// BlobWorkerInterface: the handle on one blob worker as it travels inside other messages: its id,
// its locality and its first stream, the failure wait, from whose endpoint the worker's other
// streams are derived by index. The typed streams beyond the first come with their requests.
#pragma once

#include <cstdint>

#include "flow/util/UID.h"
#include "qvnrpc/replication/LocalityData.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/RequestStream.h"

struct BlobWorkerInterface {
	static constexpr FileIdentifier file_identifier = 8358753;

	// Index 0: the base of the worker's streams.
	RequestStream<ReplyPromise<Void>> waitFailure;
	LocalityData locality;
	UID interfaceId;

	UID id() const { return interfaceId; }
	// The endpoint of the worker's stream at `index` (1 to 8, in the worker's stream order).
	Endpoint streamEndpoint(uint32_t index) const { return waitFailure.getAdjustedEndpoint(index); }

	bool operator==(const BlobWorkerInterface& other) const { return interfaceId == other.interfaceId; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, interfaceId, locality, waitFailure);
	}
};

// EncryptKeyProxyInterface: the handle on the cluster's encryption key proxy inside the client
// database information: locality, id and the failure-wait stream, the base of its other streams.
struct EncryptKeyProxyInterface {
	LocalityData locality;
	UID interfaceId;
	RequestStream<ReplyPromise<Void>> waitFailure;

	UID id() const { return interfaceId; }
	// The endpoint of the proxy's stream at `index` (1 to 5, in the proxy's stream order).
	Endpoint streamEndpoint(uint32_t index) const { return waitFailure.getAdjustedEndpoint(index); }

	bool operator==(const EncryptKeyProxyInterface& other) const { return interfaceId == other.interfaceId; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, locality, interfaceId, waitFailure);
	}
};
