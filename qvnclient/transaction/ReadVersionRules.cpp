// The read-version decisions of a transaction and the metadata-version ring search.
#include "qvnclient/transaction/ReadVersionRules.h"

#include "flow/actor/Error.h"
#include "qvnclient/knobs/KnobCollections.h"

uint32_t readVersionPriorityFlags(PriorityClass priority) {
	switch (priority) {
	case PriorityClass::Batch:
		return 0x1000000;
	case PriorityClass::Default:
		return 0x8000000;
	case PriorityClass::Immediate:
		return 0xF000000;
	}
	throw internal_error();
}

bool mayUseReadVersionCache(const TransactionSettings& options, double now, double lastDefaultThrottled,
                            double lastBatchThrottled, double draw) {
	if (CLIENT_KNOBS->FORCE_GRV_CACHE_OFF || options.skipGrvCache) return false;
	if (!options.useGrvCache && !(draw <= CLIENT_KNOBS->DEBUG_USE_GRV_CACHE_CHANCE)) return false;
	auto cooledDown = [now](double lastThrottled) {
		return lastThrottled == 0 || now - lastThrottled > CLIENT_KNOBS->GRV_CACHE_RK_COOLDOWN;
	};
	switch (options.priority) {
	case PriorityClass::Immediate:
		return true;
	case PriorityClass::Default:
		return cooledDown(lastDefaultThrottled);
	case PriorityClass::Batch:
		return cooledDown(lastBatchThrottled);
	}
	return false;
}

bool cachedReadVersionFresh(Version cached, double cachedAt, double now) {
	return cached != 0 && now - cachedAt <= CLIENT_KNOBS->MAX_VERSION_CACHE_LAG;
}

uint64_t getReadOperationCost(uint64_t bytes) {
	const uint64_t page = uint64_t(CLIENT_KNOBS->TAG_THROTTLING_PAGE_SIZE);
	return bytes == 0 ? page : page * ((bytes - 1) / page + 1);
}

const MetadataVersionEntry* findMetadataVersion(const MetadataVersionEntry* ring, int size, int position,
                                                Version version) {
	if (ring[position].version == version) return &ring[position];
	int hi = position;
	int lo = (position + 1) % size;
	while (lo != hi) {
		const int cu = hi > lo ? (lo + hi) / 2 : ((hi + size + lo) / 2) % size;
		if (ring[cu].version == version) return &ring[cu];
		if (cu == lo) break;
		if (version < ring[cu].version) hi = cu;
		else lo = (cu + 1) % size;
	}
	return nullptr;
}
