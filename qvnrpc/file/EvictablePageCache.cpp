// The page budget: buffer allocation, the random and lru eviction policies, and the choice of the
// shared cache for a file's open flags.
#include "qvnrpc/file/EvictablePageCache.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <utility>

#include "flow/actor/Buggify.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/net/NetworkAddress.h"
#include "flow/platform/Platform.h"
#include "qvnrpc/file/IAsyncFile.h"

namespace {

constexpr size_t bufferAlignment = 4096;
constexpr int32_t smallPage = 4096;
constexpr int32_t largePage = 65536;
// The bit of IAsyncFile's open flags that asks for 64 KiB pages.
constexpr int64_t openLargePages = IAsyncFile::OPEN_LARGE_PAGES;

using LocalAddressFunction = NetworkAddress (*)();

NetworkAddress localAddress() {
	void* slot = g_network->getGlobal(GlobalLocalAddressFunction);
	return slot ? reinterpret_cast<LocalAddressFunction>(slot)() : NetworkAddress();
}

Reference<EvictablePageCache> simulatedCacheFor(int64_t openFlags) {
	static std::map<NetworkAddress, std::pair<Reference<EvictablePageCache>, Reference<EvictablePageCache>>> caches;
	NetworkAddress key = localAddress();
	auto it = caches.find(key);
	if (it == caches.end()) {
		int64_t small = BUGGIFY ? FLOW_KNOBS->BUGGIFY_SIM_PAGE_CACHE_4K : FLOW_KNOBS->SIM_PAGE_CACHE_4K;
		auto smallCache = makeReference<EvictablePageCache>(smallPage, small);
		int64_t large = BUGGIFY ? FLOW_KNOBS->BUGGIFY_SIM_PAGE_CACHE_64K : FLOW_KNOBS->SIM_PAGE_CACHE_64K;
		auto largeCache = makeReference<EvictablePageCache>(largePage, large);
		it = caches.emplace(key, std::make_pair(std::move(smallCache), std::move(largeCache))).first;
	}
	return (openFlags & openLargePages) ? it->second.second : it->second.first;
}

} // namespace

EvictablePage::~EvictablePage() {
	EvictablePageCache::freeBuffer(data);
	EvictablePageCache& cache = *pageCache;
	if (cache.policy == EvictablePageCache::LRU) {
		cache.lruUnlink(this);
	} else if (cacheIndex >= 0) {
		EvictablePage* last = cache.randomPages.back();
		cache.randomPages[cacheIndex] = last;
		last->cacheIndex = cacheIndex;
		cache.randomPages.pop_back();
	}
}

EvictablePageCache::EvictablePageCache(int32_t pageSize, int64_t capacity)
    : pageSize(pageSize),
      maxPages(capacity / pageSize),
      policy(parseEvictionPolicy(FLOW_KNOBS->CACHE_EVICTION_POLICY)) {}

EvictablePageCache::~EvictablePageCache() {
	// Pages keep their cache alive, so none should be left; never destroy pages from here.
	while (lruFront)
		lruUnlink(lruFront);
}

EvictablePageCache::Policy EvictablePageCache::parseEvictionPolicy(std::string text) {
	std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
	if (text == "lru") return LRU;
	if (text == "random") return RANDOM;
	throw invalid_cache_eviction_policy();
}

Reference<EvictablePageCache> EvictablePageCache::cacheFor(int64_t openFlags) {
	if (g_network->isSimulated()) return simulatedCacheFor(openFlags);
	static Reference<EvictablePageCache> small, large;
	Reference<EvictablePageCache>& shared = (openFlags & openLargePages) ? large : small;
	if (!shared) {
		shared = (openFlags & openLargePages) ? makeReference<EvictablePageCache>(largePage, FLOW_KNOBS->PAGE_CACHE_64K)
		                                      : makeReference<EvictablePageCache>(smallPage, FLOW_KNOBS->PAGE_CACHE_4K);
	}
	return shared;
}

void* EvictablePageCache::allocateBuffer() const {
	void* buffer = std::aligned_alloc(bufferAlignment, size_t(pageSize));
	if (!buffer) outOfMemory();
	return buffer;
}

void EvictablePageCache::freeBuffer(void* buffer) {
	std::free(buffer);
}

void EvictablePageCache::allocate(EvictablePage* page) {
	evictIfFull();
	evictIfFull();
	page->data = allocateBuffer();
	if (policy == LRU) {
		lruPushBack(page);
	} else {
		page->cacheIndex = int32_t(randomPages.size());
		randomPages.push_back(page);
	}
}

void EvictablePageCache::touch(EvictablePage* page) {
	if (policy == LRU) {
		lruUnlink(page);
		lruPushBack(page);
	}
}

void EvictablePageCache::evictIfFull() {
	if (evicting) return;
	evicting = true;
	int attempts = FLOW_KNOBS->MAX_EVICT_ATTEMPTS;
	if (policy == RANDOM) {
		if (!randomPages.empty() && int64_t(randomPages.size()) >= maxPages) {
			for (int i = 0; i < attempts; ++i) {
				// evict() changes the vector, so its size is read afresh each time.
				EvictablePage* page = randomPages[deterministicRandom()->uniformInt(0, int(randomPages.size()))];
				if (page->evict()) {
					++cacheEvictions;
					break;
				}
			}
		}
	} else if (lruLength > 0 && int64_t(lruLength) >= maxPages) {
		EvictablePage* page = lruFront;
		for (int i = 0; i < attempts && page; ++i) {
			EvictablePage* next = page->lruNext;
			if (page->evict()) {
				++cacheEvictions;
				break;
			}
			page = next;
		}
	}
	evicting = false;
}

void EvictablePageCache::lruUnlink(EvictablePage* page) {
	(page->lruPrev ? page->lruPrev->lruNext : lruFront) = page->lruNext;
	(page->lruNext ? page->lruNext->lruPrev : lruBack) = page->lruPrev;
	page->lruPrev = page->lruNext = nullptr;
	--lruLength;
}

void EvictablePageCache::lruPushBack(EvictablePage* page) {
	page->lruPrev = lruBack;
	page->lruNext = nullptr;
	(lruBack ? lruBack->lruNext : lruFront) = page;
	lruBack = page;
	++lruLength;
}
