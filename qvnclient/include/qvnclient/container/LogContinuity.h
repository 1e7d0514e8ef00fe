// How far mutation-log files reach without a gap. Plain logs chain end to begin; partitioned logs
// are checked partition by partition, with the partition count allowed to change over time. All
// functions take files sorted by the LogFile order and read nothing.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "qvnclient/container/BackupFileNames.h"

// Inclusive version range -> the partition count (totalTags) in force over it.
using PartitionRanges = std::map<std::pair<Version, Version>, int>;

// Extends *endVersion through files beginning exactly at it (none beyond targetVersion); collects
// the first file and every chained one into `out` when given. `logs` must not be empty.
void chainContinuousLogs(const std::vector<LogFile>& logs, std::vector<LogFile>* out, Version* endVersion,
                         Version targetVersion);

// Whether the partition's files (positions in `logs`) cover [begin, end], both inclusive. When
// `tags` is given (it must be empty) it receives the covered stretches with their counts.
bool checkPartitionContinuity(const std::vector<LogFile>& logs, const std::vector<int>& indices, Version begin,
                              Version end, PartitionRanges* tags);

// The last version (inclusive) to which every partition is continuous from `begin`; 0 for none.
Version getPartitionedLogsContinuousEndVersion(const std::vector<LogFile>& logs, Version begin);

// Whether every partition covers every version of [begin, end], both inclusive.
bool isPartitionedLogsContinuous(const std::vector<LogFile>& files, Version begin, Version end);

// Input sorted by (tagId, beginVersion, endVersion): drops files lying inside another file of
// their partition.
std::vector<LogFile> dropContainedLogFiles(const std::vector<LogFile>& logs);
