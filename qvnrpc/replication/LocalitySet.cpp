// Interning of localities, the restriction cache and random draws of the locality sets.
#include "qvnrpc/replication/LocalitySet.h"

#include <algorithm>
#include <cstdio>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"

int replicationDebugLevel = 0;

namespace {
const std::string missingText = "<missing>";
}

int StringIndexMap::indexOf(const std::string& text) {
	auto [it, added] = _indexes.try_emplace(text, int(_texts.size()));
	if (added) _texts.push_back(text);
	return it->second;
}

const std::string& StringIndexMap::text(int index) const {
	return index >= 0 && index < int(_texts.size()) ? _texts[index] : missingText;
}

void StringIndexMap::clear() {
	_indexes.clear();
	_texts.clear();
}

Optional<int> AttributeMap::valueOf(int groupKey) const {
	auto it = std::lower_bound(_keyValueArray.begin(), _keyValueArray.end(), groupKey,
	                           [](const AttributePair& pair, int key) { return pair.key < key; });
	if (it == _keyValueArray.end() || it->key != groupKey) return Optional<int>();
	return it->value;
}

bool AttributeMap::contains(AttributePair pair) const {
	return std::binary_search(_keyValueArray.begin(), _keyValueArray.end(), pair);
}

int32_t StringIndexMap::memoryUsed() const {
	int32_t bytes = 48;
	for (const std::string& text : _texts)
		bytes += 2 * int32_t(text.size()) + 4;
	return bytes;
}

LocalitySet::LocalitySet(LocalityGroup& group) : _keys(makeReference<StringIndexMap>()), _group(&group) {}

LocalitySet::LocalitySet(LocalityGroup& group, const LocalitySet& from)
    : _keys(makeReference<StringIndexMap>(*from._keys)),
      _entryArray(from._entryArray),
      _mutableEntryArray(from._mutableEntryArray),
      _valuesByKey(from._valuesByKey),
      _groupKeyOfLocalKey(from._groupKeyOfLocalKey),
      _restrictionCache(from._restrictionCache),
      _group(&group),
      _cacheHitCount(from._cacheHitCount),
      _cacheMissCount(from._cacheMissCount) {}

int32_t LocalitySet::memoryUsed() const {
	int32_t bytes = 88 + 4 * int32_t(_entryArray.capacity()) + 24 * int32_t(_restrictionCache.capacity()) +
	                4 * int32_t(_groupKeyOfLocalKey.capacity()) + _keys->memoryUsed();
	for (const LocalityCacheRecord& cached : _restrictionCache)
		bytes += cached._resultSet->memoryUsed() + 16;
	for (const auto& values : _valuesByKey)
		bytes += 4 * int32_t(values.capacity());
	return bytes;
}

void LocalitySet::clear() {
	_entryArray.clear();
	_mutableEntryArray.clear();
	_valuesByKey.clear();
	_groupKeyOfLocalKey.clear();
	_restrictionCache.clear();
	_keys->clear();
}

const Reference<LocalityRecord>& LocalitySet::record(int localIndex) const {
	ASSERT((localIndex >= 0) && (localIndex < int(_entryArray.size())));
	return _group->record(_entryArray[localIndex]._id);
}

const Reference<StringIndexMap>& LocalitySet::groupKeyMap() const {
	return _group->keyMap();
}

const Reference<StringIndexMap>& LocalitySet::valueMap() const {
	return _group->values();
}

void LocalitySet::swapMutableEntries(int recordIndex1, int recordIndex2) {
	ASSERT((recordIndex1 >= 0) && (recordIndex1 < int(_mutableEntryArray.size())));
	ASSERT((recordIndex2 >= 0) && (recordIndex2 < int(_mutableEntryArray.size())));
	std::swap(_mutableEntryArray[recordIndex1], _mutableEntryArray[recordIndex2]);
}

const LocalityEntry& LocalitySet::addRecord(const Reference<LocalityRecord>& record) {
	_entryArray.emplace_back(record->_entryIndex);
	_mutableEntryArray.emplace_back(record->_entryIndex);
	for (const AttributePair& pair : record->_dataMap->_keyValueArray) {
		const std::string& keyText = groupKeyMap()->text(pair.key);
		const int localKey = _keys->indexOf(keyText);
		if (localKey >= int(_groupKeyOfLocalKey.size())) {
			_groupKeyOfLocalKey.resize(localKey + 1, -1);
			_groupKeyOfLocalKey[localKey] = groupKeyMap()->indexOf(keyText);
		}
		if (localKey >= int(_valuesByKey.size())) _valuesByKey.resize(localKey + 1);
		auto& values = _valuesByKey[localKey];
		auto at = std::lower_bound(values.begin(), values.end(), pair.value);
		if (at == values.end() || *at != pair.value) values.insert(at, pair.value);
	}
	_restrictionCache.clear();
	return _entryArray.back();
}

int LocalitySet::groupKeyIndexOf(int localKey) {
	return groupKeyMap()->indexOf(_keys->text(localKey));
}

Optional<int> LocalitySet::valueOf(LocalityEntry entry, int groupKey) const {
	return _group->record(entry._id)->_dataMap->valueOf(groupKey);
}

void LocalitySet::printCacheLine(const char* format, AttributePair attribute, int resultSize) {
	printf(format, attribute.key, _keys->text(attribute.key).c_str(), attribute.value,
	       valueMap()->text(attribute.value).c_str(), resultSize, (unsigned long)_entryArray.size());
}

Reference<LocalitySet> LocalitySet::restrictTo(int localKey, int value) {
	const AttributePair wanted{localKey, value};
	auto at = std::lower_bound(_restrictionCache.begin(), _restrictionCache.end(), wanted,
	                           [](const LocalityCacheRecord& r, AttributePair p) { return r._attribute < p; });
	if (at != _restrictionCache.end() && at->_attribute == wanted) {
		++_cacheHitCount;
		if (replicationDebugLevel > 2)
			printCacheLine("Cache Hit:  (%2d) %-5s => (%4d) %-10s %3d from %3lu items\n", wanted,
			               at->_resultSet->size());
		return at->_resultSet;
	}
	auto restricted = makeReference<LocalitySet>(*_group);
	++_cacheMissCount;
	if (localKey >= 0 && localKey < int(_groupKeyOfLocalKey.size())) {
		const AttributePair groupPair{_groupKeyOfLocalKey[localKey], value};
		for (const LocalityEntry& entry : _entryArray) {
			const Reference<LocalityRecord>& record = _group->record(entry._id);
			if (record->_dataMap->contains(groupPair)) restricted->addRecord(record);
		}
	} else if (replicationDebugLevel > 2) {
		printf("invalid key index:%3d  array:%3lu  value: (%3d) %-10s\n", localKey,
		       (unsigned long)_groupKeyOfLocalKey.size(), value, valueMap()->text(value).c_str());
	}
	_restrictionCache.insert(at, LocalityCacheRecord{wanted, restricted});
	if (replicationDebugLevel > 2)
		printCacheLine("Cache Miss: (%2d) %-5s => (%4d) %-10s %3d for %3lu items\n", wanted, restricted->size());
	return restricted;
}

Reference<LocalitySet> LocalitySet::subset(const std::vector<LocalityEntry>& entries) const {
	auto result = makeReference<LocalitySet>(*_group);
	for (const LocalityEntry& entry : entries)
		result->addRecord(_group->record(entry._id));
	return result;
}

bool LocalitySet::pickRandomEntries(std::vector<LocalityEntry>& results, const std::vector<LocalityEntry>& exclusions,
                                    int count) {
	if (count == 0) return true;
	int left = int(_mutableEntryArray.size());
	while (left > 0 && count <= left) {
		const int i = deterministicRandom()->uniformInt(0, left);
		const LocalityEntry entry = _mutableEntryArray[i];
		if (i < left - 1) std::swap(_mutableEntryArray[i], _mutableEntryArray[left - 1]);
		--left;
		if (std::find(exclusions.begin(), exclusions.end(), entry) != exclusions.end()) {
			if (left == 0) return false;
			continue;
		}
		results.push_back(entry);
		if (--count == 0) return true;
	}
	return false;
}

std::string LocalitySet::describeEntry(LocalityEntry entry) {
	const int groupKey = groupKeyIndexOf(keyIndexOf("zoneid"));
	const Optional<int> zone = _group->record(entry._id)->_dataMap->valueOf(groupKey);
	const std::string zoneText = zone.present() ? valueMap()->text(zone.get()) : "(unset)";
	char id[16];
	snprintf(id, sizeof(id), "(%3d) ", entry._id);
	std::string text = id + zoneText;
	if (zoneText.size() < 10) text.append(10 - zoneText.size(), ' ');
	return text;
}

void LocalitySet::printEntries(const char* label, const std::vector<LocalityEntry>& entries) {
	for (const LocalityEntry& entry : entries)
		printf("   %s: %s\n", label, describeEntry(entry).c_str());
}

LocalityGroup::LocalityGroup() : LocalitySet(*this), _values(makeReference<StringIndexMap>()) {}

LocalityGroup::LocalityGroup(const LocalityGroup& other)
    : LocalitySet(*this, other),
      _recordArray(other._recordArray),
      _values(makeReference<StringIndexMap>(*other._values)) {}

int32_t LocalityGroup::memoryUsed() const {
	// The key map is counted again here, as the estimate has always done; the value map is not.
	int32_t bytes = _keys->memoryUsed() + 24;
	for (const auto& record : _recordArray)
		bytes += 8 * int32_t(record->_dataMap->_keyValueArray.size()) + 36;
	return bytes + LocalitySet::memoryUsed();
}

Reference<AttributeMap> LocalityGroup::toAttributeMap(const LocalityData& data) {
	auto map = makeReference<AttributeMap>();
	for (const auto& [key, value] : data.data) {
		map->_keyValueArray.push_back(
		    AttributePair{_keys->indexOf(key.toString()),
		                  _values->indexOf(value.present() ? value.get().toString() : "<undefined>")});
	}
	std::sort(map->_keyValueArray.begin(), map->_keyValueArray.end());
	return map;
}

const LocalityEntry& LocalityGroup::addLocality(const LocalityData& data) {
	_recordArray.push_back(makeReference<LocalityRecord>(toAttributeMap(data), int(_recordArray.size())));
	return addRecord(_recordArray.back());
}

void LocalityGroup::clear() {
	LocalitySet::clear();
	_values->clear();
	_recordArray.clear();
}

const Reference<LocalityRecord>& LocalityGroup::record(int recordIndex) const {
	ASSERT((recordIndex >= 0) && (recordIndex < int(_recordArray.size())));
	return _recordArray[recordIndex];
}
