// RandomEvictionCache: a map of at most maxSize entries that, when full, drops a uniformly random
// entry to make room. No recency bookkeeping: the encrypted file keeps its decrypted blocks in it.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/util/Optional.h"

template <class K, class V>
class RandomEvictionCache {
public:
	explicit RandomEvictionCache(size_t maxSize) : maxSize(maxSize) {
		ASSERT(maxSize >= 1);
		keys.reserve(maxSize);
	}

	Optional<V> get(const K& key) const {
		auto it = values.find(key);
		if (it == values.end()) return Optional<V>();
		return it->second;
	}

	// A key already present keeps its stored value.
	void insert(const K& key, const V& value) {
		if (!values.emplace(key, value).second) return;
		if (keys.size() < maxSize)
			keys.push_back(key);
		else
			keys[evict()] = key;
	}

	size_t size() const { return values.size(); }

private:
	// Frees a random slot and gives its index.
	size_t evict() {
		ASSERT_EQ(keys.size(), maxSize);
		size_t slot = size_t(deterministicRandom()->uniformInt(0, int(maxSize)));
		values.erase(keys[slot]);
		return slot;
	}

	size_t maxSize;
	std::vector<K> keys;
	std::unordered_map<K, V> values;
};
