// Cipher keys (limits, check values, derivation) and the key cache with its counters. The cache is
// the process's: each case works in domains of its own.
#include "qvnclient/crypto/BlobCipherKey.h"

#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/crypto/BlobCipherMetrics.h"

namespace {

std::vector<uint8_t> baseBytes(int length, uint8_t seed) {
	std::vector<uint8_t> bytes(static_cast<size_t>(length));
	for (int i = 0; i < length; ++i)
		bytes[size_t(i)] = uint8_t(seed + 7 * i);
	return bytes;
}

EncryptCipherKeyCheckValue kcvOf(const std::vector<uint8_t>& bytes) {
	return Sha256KCV().computeKCV(bytes.data(), int(bytes.size()));
}

// The six cache counters.
struct CacheCounts {
	int64_t hit, miss, expired, latestHit, latestMiss, needsRefresh;
	static CacheCounts now() {
		BlobCipherMetrics* m = BlobCipherMetrics::getInstance();
		return {m->cipherKeyCacheHit.value(),        m->cipherKeyCacheMiss.value(),
		        m->cipherKeyCacheExpired.value(),    m->latestCipherKeyCacheHit.value(),
		        m->latestCipherKeyCacheMiss.value(), m->latestCipherKeyCacheNeedsRefresh.value()};
	}
	CacheCounts minus(const CacheCounts& o) const {
		return {hit - o.hit,
		        miss - o.miss,
		        expired - o.expired,
		        latestHit - o.latestHit,
		        latestMiss - o.latestMiss,
		        needsRefresh - o.needsRefresh};
	}
	bool operator==(const CacheCounts&) const = default;
};

} // namespace

TEST_CASE("/crypto/keys/construction") {
	struct Case {
		int length;
		bool kcvRight;
		int error;
	};
	const Case cases[] = {
	    {1, true, 0},
	    {56, true, 0},
	    {57, true, error_code_encrypt_max_base_cipher_len},
	    {16, false, error_code_encrypt_ops_error},
	};
	for (const Case& c : cases) {
		const auto bytes = baseBytes(c.length, 3);
		const EncryptCipherKeyCheckValue kcv = kcvOf(bytes) ^ (c.kcvRight ? 0 : 1);
		TraceEventCapture capture;
		int code = errorCodeOf([&] {
			BlobCipherKey key(1, 9, bytes.data(), c.length, kcv, 77, ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER);
		});
		ASSERT_EQ(code, c.error);
		if (c.length == 57) ASSERT_EQ(capture.eventsOfType("MaxBaseCipherKeyLimit").size(), size_t(1));
	}
	// Refresh after expiry is refused by the constructor that draws the salt.
	const auto bytes = baseBytes(16, 1);
	ASSERT_EQ(errorCodeOf([&] { BlobCipherKey(1, 9, bytes.data(), 16, kcvOf(bytes), 200, 100); }),
	          error_code_internal_error);
	co_return Void();
}

TEST_CASE("/crypto/keys/derivation") {
	const auto bytes = baseBytes(40, 11);
	const EncryptCipherKeyCheckValue kcv = kcvOf(bytes);
	BlobCipherKey a(5, 9, bytes.data(), 40, kcv, 0x0102030405060708ULL, ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER);
	BlobCipherKey b(5, 9, bytes.data(), 40, kcv, 0x0102030405060708ULL, ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER);
	BlobCipherKey c(5, 9, bytes.data(), 40, kcv, 0x0102030405060709ULL, ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER);

	// HMAC-SHA256 keyed by the base cipher over the base cipher and the salt, little-endian.
	std::vector<uint8_t> message = bytes;
	for (int i = 0; i < 8; ++i)
		message.push_back(uint8_t(0x0102030405060708ULL >> (8 * i)));
	uint8_t expected[32];
	size_t expectedLen = 0;
	ASSERT(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, bytes.data(), bytes.size(), message.data(),
	                 message.size(), expected, sizeof(expected), &expectedLen) != nullptr);
	ASSERT_EQ(expectedLen, size_t(32));
	ASSERT(std::memcmp(a.rawCipher(), expected, 32) == 0);
	ASSERT(std::memcmp(a.rawCipher(), b.rawCipher(), 32) == 0);
	ASSERT(std::memcmp(a.rawCipher(), c.rawCipher(), 32) != 0);
	ASSERT(std::memcmp(a.rawBaseCipher(), bytes.data(), 40) == 0);
	ASSERT(!a.needsRefresh() && !a.isExpired());

	// Times: never stays fresh; a passed time is due.
	BlobCipherKey due(5, 9, bytes.data(), 40, kcv, 1, int64_t(now()) - 1, int64_t(now()) - 1);
	ASSERT(due.needsRefresh() && due.isExpired());
	BlobCipherKey fresh(5, 9, bytes.data(), 40, kcv, 1, ENCRYPT_CIPHER_NEVER, int64_t(now()) - 1);
	ASSERT(!fresh.needsRefresh() && fresh.isExpired());

	a.wipe();
	const std::vector<uint8_t> zeros(40, 0);
	ASSERT(std::memcmp(a.rawBaseCipher(), zeros.data(), 40) == 0 && std::memcmp(a.rawCipher(), zeros.data(), 32) == 0);
	co_return Void();
}

TEST_CASE("/crypto/keys/cacheAndCounters") {
	Reference<BlobCipherKeyCache> cache = BlobCipherKeyCache::getInstance();
	const auto bytes = baseBytes(24, 5);
	const auto other = baseBytes(24, 6);
	const EncryptCipherKeyCheckValue kcv = kcvOf(bytes);
	const int64_t never = ENCRYPT_CIPHER_NEVER;
	const EncryptCipherDomainId d = 710001;

	// Each step: what it does, what it must return, and how the counters move.
	CacheCounts before = CacheCounts::now();
	const uint64_t sizeBefore = cache->getSize();
	Reference<BlobCipherKey> first = cache->insertCipherKey(d, 1, bytes.data(), 24, kcv, never, never);
	ASSERT(cache->getLatestCipherKey(d).getPtr() == first.getPtr());
	ASSERT(CacheCounts::now().minus(before) == (CacheCounts{0, 0, 0, 1, 0, 0}));
	ASSERT_EQ(cache->getSize(), sizeBefore + 1);

	// The same bytes again: the same key, the new times ignored; other bytes: refused.
	Reference<BlobCipherKey> again = cache->insertCipherKey(d, 1, bytes.data(), 24, kcv, 5, 10);
	ASSERT(again.getPtr() == first.getPtr() && again->getRefreshAtTS() == never);
	{
		TraceEventCapture capture;
		ASSERT_EQ(errorCodeOf([&] { cache->insertCipherKey(d, 1, other.data(), 24, kcvOf(other), never, never); }),
		          error_code_encrypt_update_cipher);
		ASSERT_EQ(capture.eventsOfType("BlobCipherUpdatetBaseCipherKey").size(), size_t(1));
		ASSERT_EQ(capture.eventsOfType("BlobCipherInsertCipherKeyFailed").size(), size_t(1));
	}
	ASSERT(cache->getLatestCipherKey(d).getPtr() == first.getPtr());
	// Salted form: equal bytes return the stored key, other bytes are refused.
	ASSERT(cache->insertCipherKey(d, 1, bytes.data(), 24, kcv, first->getSalt(), 1, 2).getPtr() == first.getPtr());
	{
		TraceEventCapture capture;
		ASSERT_EQ(errorCodeOf([&] {
			          cache->insertCipherKey(d, 1, other.data(), 24, kcvOf(other), first->getSalt(), never, never);
		          }),
		          error_code_encrypt_update_cipher);
		ASSERT_EQ(capture.eventsOfType("BlobCipherUpdateBaseCipherKey").size(), size_t(1));
	}

	// A latest key due for refresh loses its marks but is still found by id and salt.
	const EncryptCipherDomainId dr = d + 1;
	before = CacheCounts::now();
	Reference<BlobCipherKey> stale = cache->insertCipherKey(dr, 1, bytes.data(), 24, kcv, int64_t(now()) - 1, never);
	ASSERT(!cache->getLatestCipherKey(dr).isValid());
	ASSERT(CacheCounts::now().minus(before) == (CacheCounts{0, 0, 0, 0, 1, 1}));
	before = CacheCounts::now();
	ASSERT(cache->getCipherKey(dr, 1, stale->getSalt()).getPtr() == stale.getPtr());
	ASSERT(CacheCounts::now().minus(before) == (CacheCounts{1, 0, 0, 0, 0, 0}));
	// Inserting it again with later times makes a new latest key.
	Reference<BlobCipherKey> renewed =
	    cache->insertCipherKey(dr, 1, bytes.data(), 24, kcv, int64_t(now()) + 5, int64_t(now()) + 10);
	before = CacheCounts::now();
	ASSERT(cache->getLatestCipherKey(dr).getPtr() == renewed.getPtr());
	ASSERT(renewed->getSalt() != stale->getSalt());
	ASSERT(CacheCounts::now().minus(before) == (CacheCounts{0, 0, 0, 1, 0, 0}));

	// An expired key is never returned, and a lookup by id erases it.
	const EncryptCipherDomainId de = d + 2;
	const int64_t expiry = int64_t(now()) - 100;
	before = CacheCounts::now();
	cache->insertCipherKey(de, 1, bytes.data(), 24, kcv, expiry - 10, expiry);
	ASSERT(!cache->getLatestCipherKey(de).isValid());
	ASSERT(CacheCounts::now().minus(before) == (CacheCounts{0, 0, 1, 0, 1, 0}));
	Reference<BlobCipherKey> expired = cache->insertCipherKey(de, 1, bytes.data(), 24, kcv, expiry - 10, expiry);
	before = CacheCounts::now();
	ASSERT(!cache->getCipherKey(de, 1, expired->getSalt()).isValid());
	ASSERT(CacheCounts::now().minus(before) == (CacheCounts{0, 1, 1, 0, 0, 0}));
	ASSERT(cache->getAllKeys(de).empty());

	// Ids: -1, 0 and salt 0 are refused; an unknown domain answers null and counts nothing.
	ASSERT_EQ(errorCodeOf([&] { cache->getLatestCipherKey(INVALID_ENCRYPT_DOMAIN_ID); }),
	          error_code_encrypt_invalid_id);
	ASSERT_EQ(errorCodeOf([&] { cache->insertCipherKey(-1, 1, bytes.data(), 24, kcv, never, never); }),
	          error_code_encrypt_invalid_id);
	ASSERT_EQ(errorCodeOf([&] { cache->insertCipherKey(d, 0, bytes.data(), 24, kcv, never, never); }),
	          error_code_encrypt_invalid_id);
	ASSERT_EQ(errorCodeOf([&] { cache->insertCipherKey(d, 1, bytes.data(), 24, kcv, 0, never, never); }),
	          error_code_encrypt_invalid_id);
	ASSERT_EQ(errorCodeOf([&] { cache->getCipherKey(d, 0, 5); }), error_code_encrypt_invalid_id);
	const EncryptCipherDomainId unknown = d + 3;
	before = CacheCounts::now();
	ASSERT(!cache->getLatestCipherKey(unknown).isValid());
	ASSERT(!cache->getCipherKey(unknown, 0, 0).isValid());
	// A failed first insert leaves no domain behind.
	ASSERT_EQ(errorCodeOf([&] { cache->insertCipherKey(unknown, 1, bytes.data(), 24, kcv + 1, never, never); }),
	          error_code_encrypt_ops_error);
	ASSERT(!cache->getLatestCipherKey(unknown).isValid());
	ASSERT(CacheCounts::now().minus(before) == (CacheCounts{0, 0, 0, 0, 0, 0}));

	// A reset drops the domain's keys from the size and wipes keys still held elsewhere.
	const uint64_t sizeBeforeReset = cache->getSize();
	const size_t domainKeys = cache->getAllKeys(d).size();
	ASSERT_EQ(domainKeys, size_t(1));
	cache->resetEncryptDomainId(d);
	ASSERT_EQ(cache->getSize(), sizeBeforeReset - domainKeys);
	ASSERT(cache->getAllKeys(d).empty() && !cache->getLatestCipherKey(d).isValid());
	const std::vector<uint8_t> zeros(24, 0);
	ASSERT(std::memcmp(first->rawBaseCipher(), zeros.data(), 24) == 0);
	cache->resetEncryptDomainId(dr);
	cache->resetEncryptDomainId(de);
	co_return Void();
}
