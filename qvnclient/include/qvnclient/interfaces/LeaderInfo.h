// LeaderInfo: the leader record a coordinator hands out when asked which leader it nominates. For
// a leader, serializedInfo holds the cluster controller's published interface record (versioned
// object form); for a forward, the text of the new connection string.
#pragma once

#include "flow/memory/KeyValueRef.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"

struct LeaderInfo {
	static constexpr FileIdentifier file_identifier = 8338794;

	UID changeID;
	Value serializedInfo;
	bool forward = false;

	LeaderInfo() = default;
	LeaderInfo(UID changeID, Value serializedInfo, bool forward = false)
	    : changeID(changeID), serializedInfo(std::move(serializedInfo)), forward(forward) {}

	bool operator==(const LeaderInfo& other) const {
		return changeID == other.changeID && serializedInfo == other.serializedInfo && forward == other.forward;
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, changeID, serializedInfo, forward);
	}
};
