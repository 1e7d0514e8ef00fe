// EvictablePageCache: the process-wide budget of fixed-size page buffers (one cache per page
// size), and EvictablePage, the base of every page it holds. When the cache is full it asks pages,
// picked by the eviction policy, to evict themselves; the pages belong to their files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flow/util/NonCopyable.h"
#include "flow/util/Reference.h"

class EvictablePageCache;

class EvictablePage : NonCopyable {
public:
	// Joins nothing yet: the derived page calls pageCache->allocate(this) once its fields are set.
	explicit EvictablePage(Reference<EvictablePageCache> cache) : pageCache(std::move(cache)) {}
	// Frees the buffer and leaves the cache.
	virtual ~EvictablePage();
	// True when the page removed and destroyed itself; false when it must stay for now.
	virtual bool evict() = 0;

	void* data = nullptr;
	// Slot in the cache's random-policy vector, -1 when not in it.
	int32_t cacheIndex = -1;
	Reference<EvictablePageCache> pageCache;
	// Links of the cache's lru list.
	EvictablePage* lruPrev = nullptr;
	EvictablePage* lruNext = nullptr;
};

class EvictablePageCache : public ThreadUnsafeReferenceCounted<EvictablePageCache>, NonCopyable {
public:
	enum Policy : int32_t { RANDOM = 0, LRU = 1 };

	// Throws invalid_cache_eviction_policy unless FLOW_KNOBS->CACHE_EVICTION_POLICY is "random"
	// or "lru" (any case).
	EvictablePageCache(int32_t pageSize, int64_t capacity);
	~EvictablePageCache();

	static Policy parseEvictionPolicy(std::string text);
	// The shared cache a file opened with these open flags uses.
	static Reference<EvictablePageCache> cacheFor(int64_t openFlags);

	// Gives a new page its buffer (after trying to make room) and adds it to the policy's container.
	void allocate(EvictablePage* page);
	// A cache hit: under lru the page becomes the most recently used.
	void touch(EvictablePage* page);
	// Evicts at most one page when the cache holds maxPages or more; never waits, never fails.
	void evictIfFull();

	// An uninitialised buffer of pageSize bytes aligned to 4096; ends the process when memory is out.
	void* allocateBuffer() const;
	static void freeBuffer(void* buffer);

	size_t pageCount() const { return policy == LRU ? size_t(lruLength) : randomPages.size(); }

	const int32_t pageSize;
	const int64_t maxPages;
	const Policy policy;
	// "EvictablePageCache.CacheEvictions": successful evictions made to make room.
	int64_t cacheEvictions = 0;

private:
	friend class EvictablePage;
	void lruUnlink(EvictablePage* page);
	void lruPushBack(EvictablePage* page);

	std::vector<EvictablePage*> randomPages;
	EvictablePage* lruFront = nullptr;
	EvictablePage* lruBack = nullptr;
	uint64_t lruLength = 0;
	// evict() may write a page back, which may call evictIfFull again; one walk at a time.
	bool evicting = false;
};
