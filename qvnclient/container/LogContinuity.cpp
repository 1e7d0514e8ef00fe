// The continuity rules of plain and partitioned log files.
#include "qvnclient/container/LogContinuity.h"

#include <algorithm>

#include "flow/actor/Assert.h"
#include "flow/trace/Trace.h"

namespace {

// Positions of each partition's files in `logs`, in order.
std::map<int, std::vector<int>> groupByTag(const std::vector<LogFile>& files) {
	std::map<int, std::vector<int>> groups;
	for (int i = 0; i < int(files.size()); ++i) {
		ASSERT(files[i].tagId >= 0 && files[i].tagId < files[i].totalTags);
		groups[files[i].tagId].push_back(i);
	}
	return groups;
}

const std::vector<int>& indicesOf(const std::map<int, std::vector<int>>& groups, int tag) {
	static const std::vector<int> none;
	auto it = groups.find(tag);
	return it == groups.end() ? none : it->second;
}

} // namespace

void chainContinuousLogs(const std::vector<LogFile>& logs, std::vector<LogFile>* out, Version* endVersion,
                         Version targetVersion) {
	ASSERT(!logs.empty());
	if (out) out->push_back(logs[0]);
	for (size_t i = 1; i < logs.size(); ++i) {
		const LogFile& f = logs[i];
		if (f.beginVersion > targetVersion || f.beginVersion > *endVersion) break;
		if (f.beginVersion == *endVersion) {
			if (out) out->push_back(f);
			*endVersion = f.endVersion;
		}
	}
}

bool checkPartitionContinuity(const std::vector<LogFile>& logs, const std::vector<int>& indices, Version begin,
                              Version end, PartitionRanges* tags) {
	ASSERT(tags == nullptr || tags->empty());
	Version lastBegin = -1, lastEnd = -1;
	int lastTags = -1;
	for (int index : indices) {
		const LogFile& f = logs[size_t(index)];
		if (lastEnd == -1) {
			if (f.beginVersion > begin) return false;
			if (f.endVersion <= begin) continue;
			lastBegin = begin;
			lastTags = f.totalTags;
		} else {
			if (f.beginVersion > lastEnd) {
				if (tags) tags->emplace(std::make_pair(lastBegin, lastEnd - 1), lastTags);
				return false;
			}
			if (f.totalTags != lastTags) {
				if (tags) tags->emplace(std::make_pair(lastBegin, f.beginVersion - 1), lastTags);
				lastBegin = f.beginVersion;
				lastTags = f.totalTags;
			}
		}
		lastEnd = f.endVersion;
		if (lastEnd > end) break;
	}
	if (tags && lastBegin != -1) tags->emplace(std::make_pair(lastBegin, std::min(end, lastEnd - 1)), lastTags);
	return lastBegin != -1 && lastEnd > end;
}

Version getPartitionedLogsContinuousEndVersion(const std::vector<LogFile>& logs, Version begin) {
	Version end = 0;
	std::map<int, std::vector<int>> tagIndices;
	for (int i = 0; i < int(logs.size()); ++i) {
		const LogFile& f = logs[size_t(i)];
		// Spelled as the report names them.
		ASSERT_GE(logs[i].tagId, 0);
		ASSERT_LT(logs[i].tagId, logs[i].totalTags);
		std::vector<int>& indices = tagIndices[f.tagId];
		if (indices.empty()) {
			indices.push_back(i);
		} else {
			const LogFile& p = logs[size_t(indices.back())];
			if (p.beginVersion >= f.beginVersion && p.endVersion <= f.endVersion && p.totalTags == f.totalTags) {
				ASSERT_LE(logs[indices.back()].fileSize, logs[i].fileSize);
				indices.back() = i;
			} else if (f.beginVersion < p.beginVersion || f.endVersion > p.endVersion || p.totalTags != f.totalTags) {
				indices.push_back(i);
			}
		}
		end = std::max(end, f.endVersion - 1);
	}
	TraceEvent(SevInfo, "ContinuousLogEnd").detail("Begin", begin).detail("InitVersion", end);

	PartitionRanges ranges;
	checkPartitionContinuity(logs, indicesOf(tagIndices, 0), begin, end, &ranges);
	if (ranges.empty() || end <= begin) return 0;
	end = std::min(end, ranges.rbegin()->first.second);
	TraceEvent(SevInfo, "ContinuousLogEnd").detail("Partition", 0).detail("EndVersion", end).detail("Begin", begin);

	Version lastEnd = begin;
	for (const auto& [range, count] : ranges) {
		const auto [rangeBegin, rangeEnd] = range;
		Version tagEnd = rangeEnd;
		for (int t = 1; t < count; ++t) {
			PartitionRanges tagRanges;
			checkPartitionContinuity(logs, indicesOf(tagIndices, t), rangeBegin, rangeEnd, &tagRanges);
			tagEnd = tagRanges.empty() ? 0 : std::min(tagEnd, tagRanges.rbegin()->first.second);
			TraceEvent(SevInfo, "ContinuousLogEnd")
			    .detail("Partition", t)
			    .detail("EndVersion", tagEnd)
			    .detail("RangeBegin", rangeBegin)
			    .detail("RangeEnd", rangeEnd);
			if (tagEnd == 0) return lastEnd == begin ? 0 : lastEnd;
		}
		if (tagEnd < rangeEnd) return tagEnd;
		lastEnd = rangeEnd;
	}
	return end;
}

bool isPartitionedLogsContinuous(const std::vector<LogFile>& files, Version begin, Version end) {
	const std::map<int, std::vector<int>> groups = groupByTag(files);
	PartitionRanges ranges;
	if (!checkPartitionContinuity(files, indicesOf(groups, 0), begin, end, &ranges)) {
		TraceEvent(SevWarn, "BackupFileNotContinuous")
		    .detail("Partition", 0)
		    .detail("RangeBegin", begin)
		    .detail("RangeEnd", end);
		return false;
	}
	for (const auto& [range, count] : ranges) {
		const auto [rangeBegin, rangeEnd] = range;
		for (int p = 1; p < count; ++p) {
			const Version e = std::min(rangeEnd - 1, end);
			if (!checkPartitionContinuity(files, indicesOf(groups, p), rangeBegin, e, nullptr)) {
				TraceEvent(SevWarn, "BackupFileNotContinuous")
				    .detail("Partition", p)
				    .detail("RangeBegin", rangeBegin)
				    .detail("RangeEnd", rangeEnd);
				return false;
			}
		}
	}
	return true;
}

std::vector<LogFile> dropContainedLogFiles(const std::vector<LogFile>& logs) {
	std::vector<LogFile> filtered;
	if (logs.empty()) return filtered;
	auto inside = [](const LogFile& a, const LogFile& b) {
		return a.tagId == b.tagId && a.beginVersion >= b.beginVersion && a.endVersion <= b.endVersion;
	};
	size_t i = 0;
	for (size_t j = 1; j < logs.size(); ++j) {
		if (inside(logs[j], logs[i])) {
			ASSERT_LE(logs[j].fileSize, logs[i].fileSize);
			continue;
		}
		if (!inside(logs[i], logs[j])) filtered.push_back(logs[i]);
		i = j;
	}
	filtered.push_back(logs[i]);
	return filtered;
}
