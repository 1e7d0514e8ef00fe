// LocalityMap: a locality group that keeps one object per entry, so that a replication policy's
// choice of entries becomes a choice of objects.
#pragma once

#include <algorithm>
#include <vector>

#include "flow/actor/Assert.h"
#include "qvnrpc/replication/LocalitySet.h"
#include "qvnrpc/replication/ReplicationPolicy.h"

template <class T>
class LocalityMap : public LocalityGroup {
public:
	// Object and record indexes stay equal.
	const LocalityEntry& add(const LocalityData& data, T* object) {
		_objectArray.push_back(object);
		return addLocality(data);
	}

	void clear() override {
		LocalityGroup::clear();
		_objectArray.clear();
	}

	T* object(LocalityEntry entry) const { return _objectArray[entry._id]; }

	// The set part's estimate (not the group's) and the object array.
	int32_t memoryUsed() const override { return LocalitySet::memoryUsed() + 24 + 8 * int32_t(_objectArray.size()); }

	// Appends the objects of the entries from `start` on.
	void appendObjects(std::vector<T*>& objects, const std::vector<LocalityEntry>& entries, size_t start) const {
		objects.reserve(objects.size() + (entries.size() - std::min(start, entries.size())));
		for (size_t i = start; i < entries.size(); ++i) {
			const LocalityEntry& recordEntry = entries[i];
			ASSERT((recordEntry._id >= 0) && (recordEntry._id < int(_objectArray.size())));
			objects.push_back(object(recordEntry));
		}
	}

	bool selectReplicas(const Reference<IReplicationPolicy>& policy, const std::vector<LocalityEntry>& alsoServers,
	                    std::vector<LocalityEntry>& entryResults, std::vector<T*>& objectResults) {
		const size_t start = entryResults.size();
		const size_t spare = objectResults.capacity() - objectResults.size();
		if (spare > 0) entryResults.reserve(start + spare);
		Reference<LocalitySet> self = Reference<LocalitySet>::addRef(this);
		const bool solved = policy->selectReplicas(self, alsoServers, entryResults);
		appendObjects(objectResults, entryResults, start);
		return solved;
	}

private:
	std::vector<T*> _objectArray;
};
