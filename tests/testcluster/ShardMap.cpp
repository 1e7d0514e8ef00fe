// Shard lookups for the storage servers and the location requests.
#include "ShardMap.h"

#include <algorithm>

namespace testcluster {

ShardMap::ShardMap(const std::vector<std::string>& boundaries, int serverCount, int replication) {
	std::vector<std::string> edges{ "" };
	for (const std::string& b : boundaries)
		if (!b.empty() && b < "\xff" && b > edges.back()) edges.push_back(b);
	edges.push_back("\xff");
	edges.push_back(std::string(keySpaceEnd));
	const int team = std::max(1, std::min(replication, serverCount));
	for (size_t i = 0; i + 1 < edges.size(); ++i) {
		Shard shard{ edges[i], edges[i + 1], {} };
		for (int j = 0; j < team; ++j) shard.servers.push_back(int((i + size_t(j)) % size_t(serverCount)));
		list.push_back(std::move(shard));
	}
}

int ShardMap::shardOf(std::string_view key) const {
	auto it = std::upper_bound(list.begin(), list.end(), key,
	                           [](std::string_view k, const Shard& s) { return k < std::string_view(s.begin); });
	return int(it - list.begin()) - 1;
}

int ShardMap::shardBefore(std::string_view key) const {
	if (key.empty()) return 0;
	auto it = std::lower_bound(list.begin(), list.end(), key,
	                           [](const Shard& s, std::string_view k) { return std::string_view(s.begin) < k; });
	return std::max(0, int(it - list.begin()) - 1);
}

bool ShardMap::serves(int shard, int server) const {
	const std::vector<int>& team = list[size_t(shard)].servers;
	return std::find(team.begin(), team.end(), server) != team.end();
}

std::vector<int> ShardMap::locate(std::string_view begin, const Optional<std::string>& end, int limit,
                                  bool reverse) const {
	if (!end.present()) return { reverse ? shardBefore(begin) : shardOf(begin) };
	std::vector<int> found;
	const std::string_view stop = end.get();
	if (stop <= begin) return { reverse ? shardBefore(begin) : shardOf(begin) };
	const int first = shardOf(begin);
	const int last = shardBefore(stop);
	const size_t cap = size_t(std::max(1, limit));
	if (reverse) {
		for (int i = last; i >= first && found.size() < cap; --i) found.push_back(i);
	} else {
		for (int i = first; i <= last && found.size() < cap; ++i) found.push_back(i);
	}
	return found;
}

bool ShardMap::split(const std::string& key) {
	if (key.empty() || key >= "\xff") return false;
	const int i = shardOf(key);
	if (list[size_t(i)].begin == key) return false;
	Shard upper{ key, list[size_t(i)].end, list[size_t(i)].servers };
	list[size_t(i)].end = key;
	list.insert(list.begin() + i + 1, std::move(upper));
	return true;
}

void ShardMap::move(std::string_view key, std::vector<int> servers) {
	list[size_t(shardOf(key))].servers = std::move(servers);
}

} // namespace testcluster
