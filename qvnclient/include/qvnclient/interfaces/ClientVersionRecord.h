// ClientVersionRecord: one client version a process supports, as clients report it to the
// coordinators and the cluster controller: three texts, ordered by protocol version, then release
// version, then source version; and the shared holder of the list this process supports.
#pragma once

#include <tuple>

#include "flow/memory/Arena.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/memory/VectorRef.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/Reference.h"

struct ClientVersionRecord {
	StringRef releaseVersion;
	StringRef sourceVersion;
	StringRef protocolVersion;

	// A record not yet filled in reads "Unknown" throughout.
	ClientVersionRecord() : releaseVersion("Unknown"_sr), sourceVersion("Unknown"_sr), protocolVersion("Unknown"_sr) {}
	ClientVersionRecord(StringRef releaseVersion, StringRef sourceVersion, StringRef protocolVersion)
	  : releaseVersion(releaseVersion), sourceVersion(sourceVersion), protocolVersion(protocolVersion) {}
	ClientVersionRecord(Arena& arena, const ClientVersionRecord& other)
	  : releaseVersion(arena, other.releaseVersion), sourceVersion(arena, other.sourceVersion),
	    protocolVersion(arena, other.protocolVersion) {}

	int expectedSize() const { return releaseVersion.size() + sourceVersion.size() + protocolVersion.size(); }

	bool operator==(const ClientVersionRecord&) const = default;
	bool operator<(const ClientVersionRecord& other) const {
		return std::tie(protocolVersion, releaseVersion, sourceVersion) <
		       std::tie(other.protocolVersion, other.releaseVersion, other.sourceVersion);
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, releaseVersion, sourceVersion, protocolVersion);
	}
};

// The client versions this process supports, one holder shared by the network options and every
// client-information monitor, so that a replaced list reaches the running monitors: each request
// reads the list current then.
struct SupportedVersionsHolder : ThreadUnsafeReferenceCounted<SupportedVersionsHolder> {
	Standalone<VectorRef<ClientVersionRecord>> versions;
};
