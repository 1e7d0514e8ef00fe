// DataMoveRecord: the stored description of one data move under "\xff/dataMoves/". These tools
// only store and return its numbers and sets; the object form is what binds.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"
#include "qvnclient/types/KeyRange.h"

struct DataMoveRecord {
	static constexpr FileIdentifier file_identifier = 13804362;

	UID id;
	int64_t scalar64 = 0;
	std::vector<KeyRange> ranges;
	int32_t scalar32 = 0;
	std::set<UID> uidSetA;
	std::set<UID> uidSetB;
	std::set<UID> uidSetC;
	int16_t scalar16 = 0;
	int8_t scalar8 = 0;

	bool operator==(const DataMoveRecord&) const = default;

	// The sets travel as vectors in set order; a UID listed twice is kept once.
	template <class Ar>
	void serialize(Ar& ar) {
		std::vector<UID> a(uidSetA.begin(), uidSetA.end()), b(uidSetB.begin(), uidSetB.end()),
		    c(uidSetC.begin(), uidSetC.end());
		serializer(ar, id, scalar64, ranges, scalar32, a, b, c, scalar16, scalar8);
		if constexpr (Ar::isDeserializing) {
			uidSetA = toSet(a);
			uidSetB = toSet(b);
			uidSetC = toSet(c);
		}
	}

private:
	static std::set<UID> toSet(const std::vector<UID>& ids) {
		std::set<UID> set;
		for (const UID& id : ids)
			set.insert(set.end(), id);
		return set;
	}
};
