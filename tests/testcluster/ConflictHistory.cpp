// Conflict checks over the recent commits, newest first: a conflict is usually recent.
#include "ConflictHistory.h"

namespace testcluster {

std::vector<int> ConflictHistory::conflictingReads(Version snapshot, const std::vector<ByteRange>& reads,
                                                   bool allIndices) const {
	std::vector<int> hits;
	for (int i = 0; i < int(reads.size()); ++i) {
		const ByteRange& read = reads[i];
		if (!(read.begin < read.end)) continue;
		bool hit = false;
		for (auto it = commits.rbegin(); it != commits.rend() && it->version > snapshot && !hit; ++it)
			for (const ByteRange& write : it->writes)
				if (read.intersects(write)) {
					hit = true;
					break;
				}
		if (hit) {
			hits.push_back(i);
			if (!allIndices) break;
		}
	}
	return hits;
}

void ConflictHistory::add(Version version, std::vector<ByteRange> writes) {
	if (!commits.empty() && commits.back().version == version) {
		for (ByteRange& w : writes) commits.back().writes.push_back(std::move(w));
		return;
	}
	commits.push_back({ version, std::move(writes) });
}

void ConflictHistory::forgetBefore(Version oldest) {
	while (!commits.empty() && commits.front().version < oldest) commits.pop_front();
}

} // namespace testcluster
