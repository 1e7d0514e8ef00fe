// The encryption layer's metrics object, built on first use.
#include "qvnclient/crypto/BlobCipherMetrics.h"

#include <string>

#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobs.h"
#include "qvnclient/crypto/BlobCipherKey.h"

namespace {

LatencySample makeSample(const std::string& name) {
	return LatencySample(name, UID(), FLOW_KNOBS->ENCRYPT_KEY_CACHE_LATENCY_LOGGING_INTERVAL,
	                     FLOW_KNOBS->ENCRYPT_KEY_CACHE_LOGGING_SKETCH_ACCURACY);
}

} // namespace

const char* BlobCipherMetrics::usageTypeName(UsageType t) {
	UNSTOPPABLE_ASSERT(t >= 0 && t < UsageType::MAX);
#define QVN_USAGE_TYPE_TEXT(value, name, text) text,
	static const char* const names[] = {QVN_BLOB_CIPHER_USAGE_TYPES(QVN_USAGE_TYPE_TEXT)};
#undef QVN_USAGE_TYPE_TEXT
	return names[t];
}

BlobCipherMetrics::UsageCounters::UsageCounters(CounterCollection& cc, UsageType usageType)
    : encryptCPUTimeNS(std::string(usageTypeName(usageType)) + "EncryptCPUTimeNS", cc),
      decryptCPUTimeNS(std::string(usageTypeName(usageType)) + "DecryptCPUTimeNS", cc),
      getCipherKeysLatency(makeSample(std::string(usageTypeName(usageType)) + "GetCipherKeysLatency")),
      getLatestCipherKeysLatency(makeSample(std::string(usageTypeName(usageType)) + "GetLatestCipherKeysLatency")) {}

BlobCipherMetrics::BlobCipherMetrics()
    : cc("BlobCipher"),
      cipherKeyCacheHit("CipherKeyCacheHit", cc),
      cipherKeyCacheMiss("CipherKeyCacheMiss", cc),
      cipherKeyCacheExpired("CipherKeyCacheExpired", cc),
      latestCipherKeyCacheHit("LatestCipherKeyCacheHit", cc),
      latestCipherKeyCacheMiss("LatestCipherKeyCacheMiss", cc),
      latestCipherKeyCacheNeedsRefresh("LatestCipherKeyCacheNeedsRefresh", cc),
      getCipherKeysLatency(makeSample("GetCipherKeysLatency")),
      getLatestCipherKeysLatency(makeSample("GetLatestCipherKeysLatency")),
      getBlobMetadataLatency(makeSample("GetBlobMetadataLatency")) {
	for (int t = 0; t < UsageType::MAX; ++t)
		counterSets.push_back(std::make_unique<UsageCounters>(cc, UsageType(t)));
	specialCounter(cc, "CacheSize", []() { return int64_t(BlobCipherKeyCache::getInstance()->getSize()); });
	traceFuture = cc.traceCounters("BlobCipherMetrics", UID(), FLOW_KNOBS->ENCRYPT_KEY_CACHE_LOGGING_INTERVAL);
}

BlobCipherMetrics* BlobCipherMetrics::getInstance() {
	static BlobCipherMetrics* instance = new BlobCipherMetrics();
	return instance;
}

BlobCipherMetrics::UsageCounters& BlobCipherMetrics::countersFor(UsageType t) {
	UNSTOPPABLE_ASSERT(t >= 0 && t < UsageType::MAX);
	return *getInstance()->counterSets[t];
}
