// BlobCipherMetrics: the process-wide counters and latency samples of the encryption layer: the key
// cache's hits, misses, expiries and refreshes, the latencies of key fetches from the encryption
// key proxy, and per usage type the encryption and decryption times. The counters form one
// collection, "BlobCipher", traced as "BlobCipherMetrics" on the loop's next turn and then every
// ENCRYPT_KEY_CACHE_LOGGING_INTERVAL. Built on first use, never destroyed; network thread only.
#pragma once

#include <memory>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/util/NonCopyable.h"
#include "qvnrpc/metrics/Counter.h"
#include "qvnrpc/metrics/LatencySample.h"

// value, name, text
#define QVN_BLOB_CIPHER_USAGE_TYPES(X)                                                                                 \
	X(0, TLOG, "TLog")                                                                                                 \
	X(1, TLOG_POST_RESOLUTION, "TLogPostResolution")                                                                   \
	X(2, KV_MEMORY, "KVMemory")                                                                                        \
	X(3, KV_MARLIN, "KVMarlin")                                                                                        \
	X(4, BLOB_GRANULE, "BlobGranule")                                                                                  \
	X(5, BACKUP, "Backup")                                                                                             \
	X(6, RESTORE, "Restore")                                                                                           \
	X(7, TEST, "Test")

class BlobCipherMetrics : NonCopyable {
public:
#define QVN_USAGE_TYPE_ENUM(value, name, text) name = value,
	enum UsageType : int { QVN_BLOB_CIPHER_USAGE_TYPES(QVN_USAGE_TYPE_ENUM) MAX };
#undef QVN_USAGE_TYPE_ENUM

	struct UsageCounters {
		UsageCounters(CounterCollection& cc, UsageType usageType);
		Counter encryptCPUTimeNS;
		Counter decryptCPUTimeNS;
		LatencySample getCipherKeysLatency;
		LatencySample getLatestCipherKeysLatency;
	};

	static BlobCipherMetrics* getInstance();
	// Asserts t < MAX.
	static UsageCounters& countersFor(UsageType t);
	// Asserts t < MAX.
	static const char* usageTypeName(UsageType t);

	CounterCollection cc;
	Future<Void> traceFuture;
	Counter cipherKeyCacheHit;
	Counter cipherKeyCacheMiss;
	Counter cipherKeyCacheExpired;
	Counter latestCipherKeyCacheHit;
	Counter latestCipherKeyCacheMiss;
	Counter latestCipherKeyCacheNeedsRefresh;
	LatencySample getCipherKeysLatency;
	LatencySample getLatestCipherKeysLatency;
	LatencySample getBlobMetadataLatency;

private:
	BlobCipherMetrics();
	std::vector<std::unique_ptr<UsageCounters>> counterSets;
};
