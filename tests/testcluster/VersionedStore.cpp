// The versioned store: a sorted map of key histories.
#include "VersionedStore.h"

#include <algorithm>

namespace testcluster {

const VersionedStore::Entry* VersionedStore::visible(const History& history, Version version) {
	auto after = std::upper_bound(history.begin(), history.end(), version,
	                              [](Version v, const Entry& e) { return v < e.version; });
	if (after == history.begin()) return nullptr;
	const Entry& e = *(after - 1);
	return e.value.present() ? &e : nullptr;
}

Optional<std::string> VersionedStore::get(std::string_view key, Version version) const {
	auto it = keys.find(key);
	if (it == keys.end()) return {};
	const Entry* e = visible(it->second, version);
	return e ? e->value : Optional<std::string>();
}

void VersionedStore::set(std::string_view key, std::string_view value, Version version) {
	History& history = keys[std::string(key)];
	if (!history.empty() && history.back().version == version) history.back().value = std::string(value);
	else history.push_back({ version, std::string(value) });
}

void VersionedStore::clear(std::string_view begin, std::string_view end, Version version) {
	if (!(begin < end)) return;
	for (auto it = keys.lower_bound(begin); it != keys.end() && it->first < end; ++it) {
		History& history = it->second;
		if (history.back().version == version) history.back().value = Optional<std::string>();
		else if (history.back().value.present()) history.push_back({ version, Optional<std::string>() });
	}
}

std::vector<Row> VersionedStore::range(std::string_view begin, std::string_view end, Version version, int limit,
                                       int64_t limitBytes, bool reverse, bool* more) const {
	std::vector<Row> rows;
	int64_t bytes = 0;
	*more = false;
	if (!(begin < end)) return rows;
	auto take = [&](const std::string& key, const History& history) {
		const Entry* e = visible(history, version);
		if (!e) return true;
		if (int(rows.size()) >= limit || bytes >= limitBytes) {
			*more = true;
			return false;
		}
		rows.push_back({ key, e->value.get() });
		bytes += int64_t(key.size() + e->value.get().size());
		return true;
	};
	if (!reverse) {
		for (auto it = keys.lower_bound(begin); it != keys.end() && it->first < end; ++it)
			if (!take(it->first, it->second)) break;
	} else {
		for (auto it = keys.lower_bound(end); it != keys.begin();) {
			--it;
			if (it->first < begin) break;
			if (!take(it->first, it->second)) break;
		}
	}
	return rows;
}

Optional<std::string> VersionedStore::nextKey(std::string_view from, bool inclusive, std::string_view end,
                                              Version version) const {
	auto it = inclusive ? keys.lower_bound(from) : keys.upper_bound(from);
	for (; it != keys.end() && it->first < end; ++it)
		if (visible(it->second, version)) return it->first;
	return {};
}

Optional<std::string> VersionedStore::previousKey(std::string_view from, bool inclusive, std::string_view begin,
                                                  Version version) const {
	auto it = inclusive ? keys.upper_bound(from) : keys.lower_bound(from);
	while (it != keys.begin()) {
		--it;
		if (it->first < begin) break;
		if (visible(it->second, version)) return it->first;
	}
	return {};
}

void VersionedStore::forgetBefore(Version oldest) {
	for (auto it = keys.begin(); it != keys.end();) {
		History& history = it->second;
		// Keep the newest entry at or below `oldest`: reads at `oldest` still need it.
		auto firstKept = std::upper_bound(history.begin(), history.end(), oldest,
		                                  [](Version v, const Entry& e) { return v < e.version; });
		if (firstKept != history.begin()) --firstKept;
		history.erase(history.begin(), firstKept);
		if (history.size() == 1 && !history.front().value.present()) it = keys.erase(it);
		else ++it;
	}
}

} // namespace testcluster
