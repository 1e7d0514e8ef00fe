// The write ranges of recent commits, so that a transaction can be checked for writes its reads
// missed: any write above its read snapshot that intersects one of its read conflict ranges.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "qvnclient/types/Version.h"

namespace testcluster {

struct ByteRange {
	std::string begin;
	std::string end;

	bool intersects(const ByteRange& other) const { return begin < other.end && other.begin < end; }
};

class ConflictHistory {
public:
	// Indices of `reads` written above `snapshot` (empty: no conflict). Stops at the first hit
	// unless `allIndices`.
	std::vector<int> conflictingReads(Version snapshot, const std::vector<ByteRange>& reads, bool allIndices) const;
	void add(Version version, std::vector<ByteRange> writes);
	void forgetBefore(Version oldest);

private:
	struct Commit {
		Version version;
		std::vector<ByteRange> writes;
	};
	std::deque<Commit> commits; // ascending versions
};

} // namespace testcluster
