// Locality sets: the localities of processes interned into small integers, so that replication
// policies can ask quickly and repeatedly which entries hold a given value for a given key.
// A LocalityGroup owns the records; a LocalitySet is a subset of one group with its own indexes
// and a cache of restrictions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnrpc/replication/LocalityData.h"

// Switches on the printed diagnostics of the replication model: above 0 the Across policy's
// selection lists, above 2 the restriction cache. Only the replication self-test changes it.
extern int replicationDebugLevel;

// Texts interned as dense indexes in the order they were first added.
class StringIndexMap : public ThreadUnsafeReferenceCounted<StringIndexMap> {
public:
	// The text's index, added as the next index when new.
	int indexOf(const std::string& text);
	// "<missing>" for an index out of range.
	const std::string& text(int index) const;
	int size() const { return int(_texts.size()); }
	void clear();
	// Estimated bytes: 48, plus twice each text's length and 4 per text.
	int32_t memoryUsed() const;

private:
	std::map<std::string, int> _indexes;
	std::vector<std::string> _texts;
};

struct AttributePair {
	int32_t key;
	int32_t value;
	auto operator<=>(const AttributePair&) const = default;
};

// A locality's (key, value) index pairs, sorted by key then value; at most one pair per key.
struct AttributeMap : ThreadUnsafeReferenceCounted<AttributeMap> {
	std::vector<AttributePair> _keyValueArray;

	Optional<int> valueOf(int groupKey) const;
	bool contains(AttributePair pair) const;
};

struct LocalityRecord : ThreadUnsafeReferenceCounted<LocalityRecord> {
	LocalityRecord(Reference<AttributeMap> dataMap, int entryIndex)
	    : _dataMap(std::move(dataMap)), _entryIndex(entryIndex) {}

	Reference<AttributeMap> _dataMap;
	int32_t _entryIndex;
};

// The index of a record in its group's record array; -1 when unset.
struct LocalityEntry {
	LocalityEntry() = default;
	explicit LocalityEntry(int id) : _id(id) {}
	bool operator==(const LocalityEntry&) const = default;

	int32_t _id = -1;
};

class LocalityGroup;

class LocalitySet : public ThreadUnsafeReferenceCounted<LocalitySet> {
public:
	// An empty set of the group, with its own (empty) key map.
	explicit LocalitySet(LocalityGroup& group);
	LocalitySet(const LocalitySet&) = delete;
	LocalitySet& operator=(const LocalitySet&) = delete;
	virtual ~LocalitySet() = default;

	// Empties entries, indexes, cache and key map; the cache counters stay.
	virtual void clear();
	// The record of the entry at this position of the set.
	virtual const Reference<LocalityRecord>& record(int localIndex) const;

	int size() const { return int(_entryArray.size()); }
	const std::vector<LocalityEntry>& entries() const { return _entryArray; }
	const std::vector<LocalityEntry>& mutableEntries() const { return _mutableEntryArray; }
	void swapMutableEntries(int recordIndex1, int recordIndex2);

	const LocalityEntry& addRecord(const Reference<LocalityRecord>& record);
	// The key's index in this set's own key map, added when new.
	int keyIndexOf(const std::string& key) { return _keys->indexOf(key); }
	// The group key index of the text of a local key index.
	int groupKeyIndexOf(int localKey);
	// The entry's value index for a group key; absent when its record lacks the key.
	Optional<int> valueOf(LocalityEntry entry, int groupKey) const;

	// The entries holding this value for a local key, answered from a per-set cache.
	Reference<LocalitySet> restrictTo(int localKey, int value);
	// A new set of the same group holding the listed entries' records, in list order.
	Reference<LocalitySet> subset(const std::vector<LocalityEntry>& entries) const;
	// Appends `count` entries drawn without replacement through the mutable entry array, skipping
	// the exclusions; false when too few are left (what was appended stays).
	bool pickRandomEntries(std::vector<LocalityEntry>& results, const std::vector<LocalityEntry>& exclusions,
	                       int count);

	// "(%3d) %-10s": the entry and its zone text, "(unset)" without one.
	std::string describeEntry(LocalityEntry entry);
	void printEntries(const char* label) { printEntries(label, _entryArray); }
	void printEntries(const char* label, const std::vector<LocalityEntry>& entries);

	const Reference<StringIndexMap>& keyMap() const { return _keys; }
	const Reference<StringIndexMap>& groupKeyMap() const;
	const Reference<StringIndexMap>& valueMap() const;
	const LocalityGroup& group() const { return *_group; }

	// Per local key, the distinct value indexes of the set's records, sorted.
	const std::vector<std::vector<int32_t>>& keyValueArray() const { return _valuesByKey; }

	// Estimated bytes of the set, its key map and its cached restrictions (capacities counted),
	// reported by the replication self-test.
	virtual int32_t memoryUsed() const;
	int cacheSize() const { return int(_restrictionCache.size()); }
	uint64_t cacheHitCount() const { return _cacheHitCount; }
	uint64_t cacheMissCount() const { return _cacheMissCount; }

protected:
	// A copy of another set's entries, indexes, cache and counters that belongs to `group`; the
	// key map is copied, the cached sets are shared.
	LocalitySet(LocalityGroup& group, const LocalitySet& from);

	struct LocalityCacheRecord {
		AttributePair _attribute;
		Reference<LocalitySet> _resultSet;
	};

	Reference<StringIndexMap> _keys;
	std::vector<LocalityEntry> _entryArray;
	// The same entries, permuted in place by random selection; the order is part of the state.
	std::vector<LocalityEntry> _mutableEntryArray;
	// Per local key, the distinct value indexes of the set's records, sorted.
	std::vector<std::vector<int32_t>> _valuesByKey;
	std::vector<int32_t> _groupKeyOfLocalKey;
	// Sorted by (local key, value).
	std::vector<LocalityCacheRecord> _restrictionCache;
	LocalityGroup* _group;
	uint64_t _cacheHitCount = 0;
	uint64_t _cacheMissCount = 0;

private:
	void printCacheLine(const char* format, AttributePair attribute, int resultSize);
};

// The set of all localities added, owning their records and the value texts of every set made
// from it. Its key map is the group key map.
class LocalityGroup : public LocalitySet {
public:
	LocalityGroup();
	// Its own copies of the key and value maps; the records are shared.
	LocalityGroup(const LocalityGroup& other);

	const LocalityEntry& addLocality(const LocalityData& data);
	// Absent values are interned as "<undefined>".
	Reference<AttributeMap> toAttributeMap(const LocalityData& data);

	void clear() override;
	// The record at this index of the record array.
	const Reference<LocalityRecord>& record(int recordIndex) const override;
	const std::vector<Reference<LocalityRecord>>& recordArray() const { return _recordArray; }
	const Reference<StringIndexMap>& values() const { return _values; }
	int32_t memoryUsed() const override;

private:
	std::vector<Reference<LocalityRecord>> _recordArray;
	Reference<StringIndexMap> _values;
};
