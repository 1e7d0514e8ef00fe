// Selection and validation of the replication policies over locality sets, and the trace of a
// set's records. The order of random draws here is behaviour: simulated runs repeat it.
#include <algorithm>
#include <cstdio>
#include <map>

#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/replication/ReplicationPolicy.h"

bool PolicyOne::selectReplicas(Reference<LocalitySet>& fromServers, const std::vector<LocalityEntry>& alsoServers,
                               std::vector<LocalityEntry>& results) {
	if (!alsoServers.empty()) return true;
	if (fromServers->size() == 0) return false;
	results.push_back(fromServers->entries()[deterministicRandom()->uniformInt(0, fromServers->size())]);
	return true;
}

bool PolicyOne::validate(const std::vector<LocalityEntry>& solutionSet,
                         const Reference<LocalitySet>& fromServers) const {
	return !solutionSet.empty() && fromServers->size() > 0;
}

bool PolicyAcross::isTaken(int value) const {
	return std::binary_search(_valuesTaken.begin(), _valuesTaken.end(), value);
}

void PolicyAcross::take(int value) {
	_valuesTaken.insert(std::lower_bound(_valuesTaken.begin(), _valuesTaken.end(), value), value);
}

bool PolicyAcross::selectReplicas(Reference<LocalitySet>& fromServers, const std::vector<LocalityEntry>& alsoServers,
                                  std::vector<LocalityEntry>& results) {
	const int localKey = fromServers->keyIndexOf(_attributeKey);
	const int groupKey = fromServers->groupKeyIndexOf(localKey);
	const size_t resultsInit = results.size();
	_valuesTaken.clear();
	_pendingResults.clear();
	_pendingGroups.clear();
	int count = 0;

	// Values the also-entries hold, remembering what each would add.
	for (const LocalityEntry& also : alsoServers) {
		const Optional<int> value = fromServers->valueOf(also, groupKey);
		if (!value.present() || isTaken(value.get())) continue;
		_candidates = fromServers->restrictTo(localKey, value.get());
		if (_candidates->size() == 0) continue;
		const int start = int(_pendingResults.size());
		if (!_subPolicy->selectReplicas(_candidates, alsoServers, _pendingResults)) continue;
		const int added = int(_pendingResults.size()) - start;
		if (added == 0)
			++count;
		else
			_pendingGroups.emplace_back(added, start);
		if (count >= _replicaCount) break;
		take(value.get());
	}

	// Then those of them that need the fewest new entries.
	if (count < _replicaCount && !_pendingGroups.empty()) {
		std::sort(_pendingGroups.begin(), _pendingGroups.end(), addedResultOrder);
		if (replicationDebugLevel > 0) {
			fromServers->printEntries("also", alsoServers);
			fromServers->printEntries("results", results);
			fromServers->printEntries("add items", _pendingResults);
		}
		for (const auto& [added, start] : _pendingGroups) {
			++count;
			results.insert(results.end(), _pendingResults.begin() + start, _pendingResults.begin() + start + added);
			if (count >= _replicaCount) break;
		}
		if (replicationDebugLevel > 0) fromServers->printEntries("results", results);
	}

	// Then values drawn at random without repetition; the swaps stay in fromServers.
	if (count < _replicaCount) {
		for (int checksLeft = fromServers->size(); checksLeft > 0; --checksLeft) {
			if (replicationDebugLevel > 0) fromServers->printEntries("mutable", fromServers->mutableEntries());
			const int r = deterministicRandom()->uniformInt(0, checksLeft);
			const LocalityEntry entry = fromServers->mutableEntries()[r];
			const Optional<int> value = fromServers->valueOf(entry, groupKey);
			if (value.present() && !isTaken(value.get())) {
				_candidates = fromServers->restrictTo(localKey, value.get());
				if (_candidates->size() != 0 &&
				    _subPolicy->selectReplicas(_candidates, std::vector<LocalityEntry>(), results)) {
					if (++count >= _replicaCount) break;
					take(value.get());
				}
			}
			if (r != checksLeft - 1) fromServers->swapMutableEntries(r, checksLeft - 1);
		}
	}

	if (count < _replicaCount) {
		results.resize(resultsInit);
		count = 0;
	}
	return count >= _replicaCount;
}

bool PolicyAcross::validate(const std::vector<LocalityEntry>& solutionSet,
                            const Reference<LocalitySet>& fromServers) const {
	const int groupKey = fromServers->groupKeyIndexOf(fromServers->keyIndexOf(_attributeKey));
	std::map<int, std::vector<LocalityEntry>> byValue;
	for (const LocalityEntry& entry : solutionSet) {
		const Optional<int> value = fromServers->valueOf(entry, groupKey);
		if (value.present()) byValue[value.get()].push_back(entry);
	}
	if (int(byValue.size()) < _replicaCount) return false;
	int valid = 0;
	for (const auto& [value, entries] : byValue)
		valid += _subPolicy->validate(entries, fromServers) ? 1 : 0;
	return valid >= _replicaCount;
}

bool PolicyAnd::selectReplicas(Reference<LocalitySet>& fromServers, const std::vector<LocalityEntry>& alsoServers,
                               std::vector<LocalityEntry>& results) {
	std::vector<LocalityEntry> working;
	working.reserve(alsoServers.size() + fromServers->size());
	working = alsoServers;
	for (const auto& policy : _selectionOrder) {
		if (!policy->selectReplicas(fromServers, working, working)) return false;
	}
	results.insert(results.end(), working.begin() + alsoServers.size(), working.end());
	return true;
}

bool PolicyAnd::validate(const std::vector<LocalityEntry>& solutionSet,
                         const Reference<LocalitySet>& fromServers) const {
	for (const auto& policy : _subPolicies) {
		if (!policy->validate(solutionSet, fromServers)) return false;
	}
	return true;
}

bool IReplicationPolicy::validateSolution(bool solved, const std::vector<LocalityEntry>& solutionSet,
                                          const std::vector<LocalityEntry>& alsoServers,
                                          const Reference<LocalitySet>& fromServers) const {
	std::vector<LocalityEntry> total = solutionSet;
	total.insert(total.end(), alsoServers.begin(), alsoServers.end());
	if (!solved) {
		if (validate(total, fromServers)) return false;
		return !validate(fromServers->group().entries(), fromServers);
	}
	if (!validate(total, fromServers)) return false;
	if (solutionSet.empty()) return validate(alsoServers, fromServers);

	// Leave each chosen entry out in turn: the last, then the first, the second, ...
	const size_t k = solutionSet.size();
	LocalityEntry missing = total[k - 1];
	total[k - 1] = total.back();
	total.pop_back();
	for (size_t i = 0; i < k && i < total.size(); ++i) {
		if (validate(total, fromServers)) return false;
		std::swap(total[i], missing);
	}
	return true;
}

void IReplicationPolicy::traceRecords(const Reference<LocalitySet>& fromServers) const {
	const auto& records = fromServers->group().recordArray();
	TraceEvent(SevInfo, "LocalityRecordArray").detail("Size", uint64_t(records.size()));
	for (const auto& record : records)
		traceRecord(record, fromServers);
}

void IReplicationPolicy::traceRecord(const Reference<LocalityRecord>& record,
                                     const Reference<LocalitySet>& fromServers) const {
	const auto& pairs = record->_dataMap->_keyValueArray;
	TraceEvent("LocalityRecordInfo")
	    .detail("EntryIndex", record->_entryIndex)
	    .detail("KeyValueArraySize", uint64_t(pairs.size()));
	for (size_t i = 0; i < pairs.size(); ++i) {
		TraceEvent("LocalityRecordInfo")
		    .detail("EntryIndex", record->_entryIndex)
		    .detail("ArrayIndex", int(i))
		    .detail("Key", pairs[i].key)
		    .detail("Value", pairs[i].value)
		    .detail("KeyName", fromServers->keyMap()->text(pairs[i].key))
		    .detail("ValueName", fromServers->valueMap()->text(pairs[i].value));
	}
}
