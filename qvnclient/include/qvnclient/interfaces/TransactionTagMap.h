// TransactionTagMap<V>: a value per transaction tag, as read-version requests count tags and
// replies carry throttle limits. In messages a map is a vector of entry tables (tag bytes, then
// the value); the order carries no meaning, and a tag that repeats keeps its first entry.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "flow/memory/Arena.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/serialize/Serializer.h"
#include "qvnclient/types/TagSet.h"

struct TransactionTagHash {
	size_t operator()(const TransactionTag& tag) const {
		return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(tag.begin()), tag.size()));
	}
};

template <class V>
using TransactionTagMap = std::unordered_map<TransactionTag, V, TransactionTagHash>;

// One entry of a tag map on the wire; `tag` points into the message (or into the map it came from).
template <class V>
struct TransactionTagMapEntry {
	StringRef tag;
	V value{};

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, tag, value);
	}
};

// The entries of `map` for writing; they point into the map, which must outlive them.
template <class V, class WireV = V, class Convert>
std::vector<TransactionTagMapEntry<WireV>> tagMapEntries(const TransactionTagMap<V>& map, Convert&& convert) {
	std::vector<TransactionTagMapEntry<WireV>> entries;
	entries.reserve(map.size());
	for (const auto& [tag, value] : map)
		entries.push_back({ StringRef(tag), convert(value) });
	return entries;
}

// Fills `map` from entries read from a message kept alive by `arena`: sized once for the count,
// the first entry of a tag wins.
template <class V, class WireV, class Convert>
void fillTagMap(TransactionTagMap<V>& map,
                const std::vector<TransactionTagMapEntry<WireV>>& entries,
                const Arena& arena,
                Convert&& convert) {
	map.clear();
	map.reserve(entries.size());
	for (const auto& entry : entries)
		map.try_emplace(TransactionTag(entry.tag, arena), convert(entry.value));
}
