// CheckpointMetaData: the stored description of one storage checkpoint under "\xff/checkpoint/",
// written by the transaction that records a new checkpoint.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Optional.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Version.h"

struct CheckpointMetaData {
	static constexpr FileIdentifier file_identifier = 13804342;

	Version version = 0;
	std::vector<KeyRange> ranges;
	int16_t format = 0;
	int16_t state = 0;
	UID checkpointID;
	std::vector<UID> src;
	Value serializedCheckpoint;
	Optional<UID> actionId;
	Optional<std::string> bytesSampleFile;
	std::string dir;

	bool operator==(const CheckpointMetaData&) const = default;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, version, ranges, format, state, checkpointID, src, serializedCheckpoint, actionId,
		           bytesSampleFile, dir);
	}
};
