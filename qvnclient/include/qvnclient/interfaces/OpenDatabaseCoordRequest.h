// OpenDatabaseCoordRequest: asks a coordinator (at its well-known client-information endpoint) for
// the current client database information, naming the information the sender holds already; the
// answer is the cached form of ClientDBInfo. The client fills the request afresh for every
// attempt from its connection string and the process-wide network options.
#pragma once

#include <vector>

#include "flow/memory/KeyValueRef.h"
#include "flow/memory/Standalone.h"
#include "flow/net/Hostname.h"
#include "flow/net/NetworkAddress.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/ClientVersionRecord.h"
#include "qvnrpc/rpc/CachedSerialization.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/transport/AddressWireForm.h"

struct OpenDatabaseCoordRequest {
	static constexpr FileIdentifier file_identifier = 214728;

	// Always sent empty.
	Standalone<VectorRef<StringRef>> reportedTexts;
	// The client versions this process supports.
	Standalone<VectorRef<ClientVersionRecord>> supportedVersions;
	// The process's trace log group; empty when not set.
	Key logGroup;
	// The id of the ClientDBInfo the sender holds now.
	UID knownInfoId;
	Key clusterKey;
	// The connection string's coordinators given by address, then by host name, each in order.
	std::vector<NetworkAddress> coordinatorAddresses;
	ReplyPromise<CachedSerialization<ClientDBInfo>> reply;
	std::vector<Hostname> coordinatorHostnames;
	// The database's internal flag.
	bool internal = true;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar,
		           reportedTexts,
		           supportedVersions,
		           logGroup,
		           knownInfoId,
		           clusterKey,
		           coordinatorAddresses,
		           reply,
		           coordinatorHostnames,
		           internal);
	}
};
