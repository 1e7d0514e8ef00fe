// Parsing qvn_testcluster's flags: every value is checked here, so the cluster never starts half
// configured.
#include "TestClusterOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace testcluster {

namespace {

bool parseInt(const std::string& text, int64_t low, int64_t high, int64_t* out) {
	int64_t value = 0;
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
	if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
	*out = value;
	return true;
}

} // namespace

// Shard boundaries are printable keys; "\xNN" writes any byte.
bool parseKeyText(const std::string& text, std::string* out) {
	out->clear();
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '\\') {
			out->push_back(text[i]);
			continue;
		}
		if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
		unsigned value = 0;
		auto [end, ec] = std::from_chars(text.data() + i + 2, text.data() + i + 4, value, 16);
		if (ec != std::errc() || end != text.data() + i + 4) return false;
		out->push_back(char(value));
		i += 3;
	}
	return true;
}

namespace {

bool validClusterKey(const std::string& key) {
	auto colon = key.find(':');
	if (colon == std::string::npos || colon == 0 || colon + 1 == key.size()) return false;
	auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
	return std::all_of(key.begin(), key.begin() + colon, [&](char c) { return alnum(c) || c == '_'; }) &&
	       std::all_of(key.begin() + colon + 1, key.end(), alnum);
}

} // namespace

std::optional<std::string> TestClusterOptions::parse(const std::vector<std::string>& args) {
	for (size_t i = 0; i < args.size(); ++i) {
		const std::string& flag = args[i];
		if (flag.rfind("--", 0) != 0) return "unexpected argument `" + flag + "'";
		if (i + 1 >= args.size()) return "missing value for " + flag;
		const std::string& value = args[++i];
		int64_t n = 0;
		auto count = [&](int* field, int64_t low, int64_t high) -> std::optional<std::string> {
			if (!parseInt(value, low, high, &n)) return "invalid value `" + value + "' for " + flag;
			*field = int(n);
			return std::nullopt;
		};
		std::optional<std::string> problem;
		if (flag == "--listen") listen = value;
		else if (flag == "--cluster-file") clusterFile = value;
		else if (flag == "--cluster-key") {
			if (!validClusterKey(value)) return "invalid value `" + value + "' for " + flag;
			clusterKey = value;
		} else if (flag == "--storage") problem = count(&storageServers, 1, 64);
		else if (flag == "--replication") problem = count(&replication, 1, 64);
		else if (flag == "--grv-proxies") problem = count(&grvProxies, 1, 16);
		else if (flag == "--commit-proxies") problem = count(&commitProxies, 1, 16);
		else if (flag == "--start-version") {
			if (!parseInt(value, 1, INT64_MAX / 2, &startVersion)) return "invalid value `" + value + "' for " + flag;
		} else if (flag == "--versions-per-second") {
			if (!parseInt(value, 0, 1000000000, &n)) return "invalid value `" + value + "' for " + flag;
			versionsPerSecond = n;
		} else if (flag == "--seed") {
			if (!parseInt(value, 0, INT64_MAX, &n)) return "invalid value `" + value + "' for " + flag;
			seed = uint64_t(n);
		} else if (flag == "--shards") {
			shardBoundaries.clear();
			size_t start = 0;
			while (start <= value.size()) {
				size_t comma = value.find(',', start);
				std::string key;
				if (!parseKeyText(value.substr(start, comma - start), &key) || key.empty())
					return "invalid shard boundary in `" + value + "'";
				shardBoundaries.push_back(key);
				if (comma == std::string::npos) break;
				start = comma + 1;
			}
			if (!std::is_sorted(shardBoundaries.begin(), shardBoundaries.end()) ||
			    std::adjacent_find(shardBoundaries.begin(), shardBoundaries.end()) != shardBoundaries.end())
				return "shard boundaries must be strictly ascending";
			if (shardBoundaries.back() >= "\xff") return "shard boundaries must be normal keys";
		} else if (flag.rfind("--knob-", 0) == 0 && flag.size() > 7) {
			knobs[flag.substr(7)] = value;
		} else if (flag == "--logdir") {
			logDir = value;
		} else {
			return "unknown flag " + flag;
		}
		if (problem) return problem;
	}
	if (listen.empty()) return "--listen is required";
	if (clusterFile.empty()) return "--cluster-file is required";
	if (replication > storageServers) return "--replication cannot exceed --storage";
	return std::nullopt;
}

const char* testClusterUsage() {
	return "usage: qvn_testcluster --listen IP:PORT --cluster-file FILE [--cluster-key DESC:ID]\n"
	       "         [--storage N] [--replication N] [--grv-proxies N] [--commit-proxies N]\n"
	       "         [--shards K1,K2,...] [--start-version V] [--versions-per-second R] [--seed S]\n"
	       "         [--knob-NAME VALUE]... [--logdir DIR]\n"
	       "       qvn_testcluster ctl ADDRESS/TOKEN COMMAND [ARGS...]\n"
	       "       qvn_testcluster load ADDRESS SECONDS ACTORS NAME\n";
}

} // namespace testcluster
