// The affected-range listing of the key-range map of futures.
#include "qvnclient/types/KeyRangeFutureMap.h"

namespace {
bool running(const Future<Void>& work) {
	return work.isValid() && !work.isReady();
}
} // namespace

void KeyRangeFutureMap::listAffectedRanges(KeyRangeRef keys, std::vector<KeyRange>& affectedRanges) const {
	ASSERT(keys.end < mapEnd());
	const Iterator head = rangeContaining(keys.begin);
	if (head.begin() < keys.begin && running(head.cvalue()))
		affectedRanges.push_back(KeyRange(KeyRangeRef(head.begin(), keys.begin)));
	affectedRanges.push_back(KeyRange(keys));
	const Iterator tail = rangeContaining(keys.end);
	if (tail.begin() < keys.end && running(tail.cvalue()))
		affectedRanges.push_back(KeyRange(KeyRangeRef(keys.end, tail.end())));
}
