// Which storage servers hold which keys: the cluster's shards, contiguous from the empty key to
// "\xff\xff", each with its team of servers. Shards only change by test control (split, move).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flow/util/Optional.h"

namespace testcluster {

struct Shard {
	std::string begin;
	std::string end;
	std::vector<int> servers; // storage server indices
};

class ShardMap {
public:
	// `boundaries` are the inner boundaries below "\xff", ascending; "\xff" is always one. Shard i
	// goes to `replication` servers from server i (mod `serverCount`).
	ShardMap(const std::vector<std::string>& boundaries, int serverCount, int replication);

	static constexpr std::string_view keySpaceEnd = "\xff\xff";

	const std::vector<Shard>& shards() const { return list; }
	// The shard with begin <= key < end (the last one for keys at or past the end).
	int shardOf(std::string_view key) const;
	// The shard with begin < key <= end (the first one for the empty key).
	int shardBefore(std::string_view key) const;
	bool serves(int shard, int server) const;

	// The shards a location request names: without `end` exactly one (forward: begin <= key <
	// end; reverse: begin < key <= end), else those meeting [begin, end) in key order (descending
	// in reverse), at most `limit`.
	std::vector<int> locate(std::string_view begin, const Optional<std::string>& end, int limit, bool reverse) const;

	// A new boundary at `key` (false when it is one already or outside the normal keys).
	bool split(const std::string& key);
	// The shard holding `key` goes to `servers`.
	void move(std::string_view key, std::vector<int> servers);

private:
	std::vector<Shard> list;
};

} // namespace testcluster
