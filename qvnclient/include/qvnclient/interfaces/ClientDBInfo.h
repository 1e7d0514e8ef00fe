// ClientDBInfo: the client's picture of the cluster's transaction front end, as the coordinators
// (in its cached form, CachedSerialization<ClientDBInfo>) and the cluster controller hand it out:
// the read-version and commit proxies, an id that changes with every new picture, a connection
// string to move to, the tenant mode and cluster type that gate transactions, the cluster's id and
// the encryption key proxy. Both forms travel as the same bytes under one identifier, so a reply of
// either type reads as the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flow/memory/Standalone.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/BlobWorkerInterface.h"
#include "qvnclient/interfaces/CommitProxyInterface.h"
#include "qvnclient/interfaces/GrvProxyInterface.h"
#include "qvnclient/types/ClusterType.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/types/TenantMode.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/rpc/CachedSerialization.h"

// Mutations at one version, carried with the information; the client looks no further into them.
struct VersionedMutations {
	Version version = 0;
	Standalone<VectorRef<MutationRef>> mutations;

	VersionedMutations() = default;
	VersionedMutations(Version version, Standalone<VectorRef<MutationRef>> mutations)
	  : version(version), mutations(std::move(mutations)) {}

	// The mutations travel first.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, mutations, version);
	}
};

struct ClientDBInfo {
	static constexpr FileIdentifier file_identifier = 5355080;

	// A new value whenever anything else changes.
	UID id;
	std::vector<GrvProxyInterface> grvProxies;
	std::vector<CommitProxyInterface> commitProxies;
	// The first commit proxy of the full list, kept when the client cuts the list down; never
	// written.
	Optional<CommitProxyInterface> firstCommitProxy;
	// A connection string to move to.
	Optional<Value> forward;
	std::vector<VersionedMutations> versionedMutations;
	// Zero while not yet known.
	UID clusterId;
	Optional<EncryptKeyProxyInterface> encryptKeyProxy;
	TenantMode tenantMode;
	ClusterType clusterType = ClusterType::STANDALONE;
	// Carried through reading, copying and writing; nothing looks into it.
	Optional<Value> trailingValue;

	bool operator==(const ClientDBInfo& other) const { return id == other.id; }
	bool operator!=(const ClientDBInfo& other) const { return id != other.id; }

	// Wire order: the proxy lists first, the tenant mode in a one-field table, the cluster type
	// inline.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar,
		           grvProxies,
		           commitProxies,
		           id,
		           forward,
		           versionedMutations,
		           tenantMode,
		           encryptKeyProxy,
		           clusterId,
		           clusterType,
		           trailingValue);
		if constexpr (Ar::isDeserializing) firstCommitProxy.reset();
	}
};
