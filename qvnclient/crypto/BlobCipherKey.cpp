// Cipher keys, their derivation, and the process-wide key cache.
#include "qvnclient/crypto/BlobCipherKey.h"

#include <cstring>

#include <openssl/crypto.h>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/net/Network.h"
#include "flow/platform/CrashHandler.h"
#include "flow/trace/Trace.h"
#include "qvnclient/crypto/BlobCipherMetrics.h"
#include "qvnclient/crypto/CryptoRandom.h"

uint64_t blobCipherHashFold(uint64_t h, uint64_t v) {
	constexpr uint64_t M = 0xc6a4a7935bd1e995ULL;
	uint64_t k = v * M;
	k ^= k >> 47;
	k *= M;
	h ^= k;
	h *= M;
	return h + 0xe6546b64;
}

void BlobCipherDetails::checkAgainstCipherKey(const Reference<BlobCipherKey>& key) const {
	UNSTOPPABLE_ASSERT(key.isValid());
	if (encryptDomainId != key->getDomainId() || baseCipherId != key->getBaseCipherId() || salt != key->getSalt()) {
		TraceEvent(SevWarn, "EncryptionHeaderCipherMismatch")
		    .detail("TextDomainId", key->getDomainId())
		    .detail("ExpectedTextDomainId", encryptDomainId)
		    .detail("TextBaseCipherId", key->getBaseCipherId())
		    .detail("ExpectedTextBaseCipherId", baseCipherId)
		    .detail("TextSalt", key->getSalt())
		    .detail("ExpectedTextSalt", salt);
		throw encrypt_header_metadata_mismatch();
	}
}

// ---- BlobCipherKey

BlobCipherKey::BlobCipherKey(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCiphId, const uint8_t* baseCiph,
                             int baseCiphLen, EncryptCipherKeyCheckValue kcv, int64_t refreshAt, int64_t expireAt) {
	EncryptCipherRandomSalt salt = cryptoRandomUInt64();
	// The times may come from the key proxy: checked whatever DISABLE_ASSERTS says.
	UNSTOPPABLE_ASSERT(refreshAt == std::numeric_limits<int64_t>::max() || (refreshAt <= expireAt));
	initKey(domainId, baseCiphId, baseCiph, baseCiphLen, kcv, salt, refreshAt, expireAt);
}

BlobCipherKey::BlobCipherKey(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCiphId, const uint8_t* baseCiph,
                             int baseCiphLen, EncryptCipherKeyCheckValue kcv, EncryptCipherRandomSalt salt,
                             int64_t refreshAt, int64_t expireAt) {
	initKey(domainId, baseCiphId, baseCiph, baseCiphLen, kcv, salt, refreshAt, expireAt);
}

BlobCipherKey::~BlobCipherKey() {
	wipe();
	delete[] baseCipher;
	delete[] cipher;
}

void BlobCipherKey::initKey(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCiphId, const uint8_t* baseCiph,
                            int baseCiphLen, EncryptCipherKeyCheckValue kcv, EncryptCipherRandomSalt salt,
                            int64_t refreshAt, int64_t expireAt) {
	if (baseCiphLen > MAX_BASE_CIPHER_LEN) {
		TraceEvent(SevWarnAlways, "MaxBaseCipherKeyLimit")
		    .detail("MaxAllowed", MAX_BASE_CIPHER_LEN)
		    .detail("BaseCipherLen", baseCiphLen);
		CODE_PROBE(true, "Encryption max base cipher len violation");
		throw encrypt_max_base_cipher_len();
	}
	// A length the proxy sent must not reach the copies below unchecked.
	if (baseCiphLen <= 0) throw encrypt_ops_error();
	EncryptCipherKeyCheckValue computed = Sha256KCV().computeKCV(baseCiph, baseCiphLen);
	if (computed != kcv) {
		TraceEvent(SevWarnAlways, "BlobCipherKeyInitBaseCipherKCVMismatch")
		    .detail("DomId", domainId)
		    .detail("BaseCipherId", baseCiphId)
		    .detail("Computed", computed)
		    .detail("BaseCipherKCV", kcv);
		throw encrypt_ops_error();
	}
	// Derived first, so that a failure leaves nothing allocated:
	// HMAC-SHA256(key = base cipher, data = base cipher || LE64(salt)).
	uint8_t buffer[MAX_BASE_CIPHER_LEN + sizeof(salt)];
	uint8_t derived[AES_256_KEY_LENGTH];
	std::memcpy(buffer, baseCiph, size_t(baseCiphLen));
	for (int i = 0; i < 8; ++i)
		buffer[baseCiphLen + i] = uint8_t(salt >> (8 * i));
	{
		HmacSha256DigestGen hmac(baseCiph, size_t(baseCiphLen));
		unsigned written = hmac.digest({{buffer, uint64_t(baseCiphLen) + sizeof(salt)}}, derived, AES_256_KEY_LENGTH);
		UNSTOPPABLE_ASSERT(written == AES_256_KEY_LENGTH);
	}
	OPENSSL_cleanse(buffer, sizeof(buffer));

	baseCipher = new uint8_t[baseCiphLen]();
	std::memcpy(baseCipher, baseCiph, size_t(baseCiphLen));
	baseCipherLen = baseCiphLen;
	baseCipherKCV = kcv;
	baseCipherId = baseCiphId;
	encryptDomainId = domainId;
	randomSalt = salt;
	cipher = new uint8_t[AES_256_KEY_LENGTH]();
	std::memcpy(cipher, derived, AES_256_KEY_LENGTH);
	OPENSSL_cleanse(derived, sizeof(derived));
	refreshAtTS = refreshAt;
	expireAtTS = expireAt;
}

bool BlobCipherKey::needsRefresh() const {
	return refreshAtTS != std::numeric_limits<int64_t>::max() && now() + 1e-7 >= double(refreshAtTS);
}

bool BlobCipherKey::isExpired() const {
	return expireAtTS != std::numeric_limits<int64_t>::max() && now() + 1e-7 >= double(expireAtTS);
}

bool BlobCipherKey::isEqual(const Reference<BlobCipherKey>& other) const {
	return other.isValid() && encryptDomainId == other->encryptDomainId && baseCipherId == other->baseCipherId &&
	       randomSalt == other->randomSalt && baseCipherLen == other->baseCipherLen &&
	       std::memcmp(cipher, other->cipher, AES_256_KEY_LENGTH) == 0 &&
	       std::memcmp(baseCipher, other->baseCipher, size_t(baseCipherLen)) == 0;
}

void BlobCipherKey::wipe() {
	if (baseCipher) OPENSSL_cleanse(baseCipher, size_t(baseCipherLen));
	if (cipher) OPENSSL_cleanse(cipher, AES_256_KEY_LENGTH);
}

// ---- BlobCipherKeyIdCache

BlobCipherKeyIdCache::BlobCipherKeyIdCache(EncryptCipherDomainId domainId, uint64_t* sizeStat)
    : domainId(domainId), sizeStat(sizeStat) {
	UNSTOPPABLE_ASSERT(sizeStat != nullptr);
	TraceEvent(SevInfo, "BlobCipherKeyIdCacheInit").detail("DomainId", domainId);
}

BlobCipherKeyIdCache::CacheKey BlobCipherKeyIdCache::makeCacheKey(EncryptCipherBaseKeyId baseCipherId,
                                                                  EncryptCipherRandomSalt salt) {
	if (baseCipherId == INVALID_ENCRYPT_CIPHER_KEY_ID || salt == INVALID_ENCRYPT_RANDOM_SALT)
		throw encrypt_invalid_id();
	return {baseCipherId, salt};
}

Reference<BlobCipherKey> BlobCipherKeyIdCache::getLatestCipherKey() {
	if (!latestBaseCipherKeyId.present()) return {};
	UNSTOPPABLE_ASSERT(latestBaseCipherKeyId.get() != INVALID_ENCRYPT_CIPHER_KEY_ID);
	UNSTOPPABLE_ASSERT(latestRandomSalt.present() && latestRandomSalt.get() != INVALID_ENCRYPT_RANDOM_SALT);
	Reference<BlobCipherKey> latest = getCipherKeyById(latestBaseCipherKeyId.get(), latestRandomSalt.get());
	if (!latest.isValid()) return {};
	if (latest->needsRefresh()) {
		++BlobCipherMetrics::getInstance()->latestCipherKeyCacheNeedsRefresh;
		latestBaseCipherKeyId.reset();
		latestRandomSalt.reset();
		return {};
	}
	return latest;
}

Reference<BlobCipherKey> BlobCipherKeyIdCache::getCipherKeyById(EncryptCipherBaseKeyId baseCipherId,
                                                                EncryptCipherRandomSalt salt) {
	CacheKey cacheKey = makeCacheKey(baseCipherId, salt);
	auto it = keysByIdAndSalt.find(cacheKey);
	if (it == keysByIdAndSalt.end()) return {};
	if (it->second->isExpired()) {
		++BlobCipherMetrics::getInstance()->cipherKeyCacheExpired;
		keysByIdAndSalt.erase(it);
		return {};
	}
	return it->second;
}

Reference<BlobCipherKey> BlobCipherKeyIdCache::insertBaseCipherKey(EncryptCipherBaseKeyId baseCipherId,
                                                                   const uint8_t* baseCiph, int baseCiphLen,
                                                                   EncryptCipherKeyCheckValue kcv, int64_t refreshAt,
                                                                   int64_t expireAt) {
	UNSTOPPABLE_ASSERT(baseCipherId > INVALID_ENCRYPT_CIPHER_KEY_ID);
	UNSTOPPABLE_ASSERT(baseCiphLen > 0);
	Reference<BlobCipherKey> latest = getLatestCipherKey();
	if (latest.isValid() && latest->getBaseCipherId() == baseCipherId) {
		if (latest->getBaseCipherLen() == baseCiphLen &&
		    std::memcmp(latest->rawBaseCipher(), baseCiph, size_t(baseCiphLen)) == 0)
			return latest;
		TraceEvent(SevInfo, "BlobCipherUpdatetBaseCipherKey")
		    .detail("BaseCipherKeyId", baseCipherId)
		    .detail("DomainId", domainId);
		throw encrypt_update_cipher();
	}
	TraceEvent(SevInfo, "BlobCipherKeyInsertBaseCipherKeyLatest")
	    .detail("DomainId", domainId)
	    .detail("BaseCipherId", baseCipherId)
	    .detail("BaseCipherLen", baseCiphLen)
	    .detail("BaseCipherKCV", kcv)
	    .detail("RefreshAt", refreshAt)
	    .detail("ExpireAt", expireAt);
	Reference<BlobCipherKey> key =
	    makeReference<BlobCipherKey>(domainId, baseCipherId, baseCiph, baseCiphLen, kcv, refreshAt, expireAt);
	CacheKey cacheKey = makeCacheKey(key->getBaseCipherId(), key->getSalt());
	auto result = keysByIdAndSalt.emplace(cacheKey, key);
	UNSTOPPABLE_ASSERT(result.second);
	latestBaseCipherKeyId = key->getBaseCipherId();
	latestRandomSalt = key->getSalt();
	++*sizeStat;
	return key;
}

Reference<BlobCipherKey> BlobCipherKeyIdCache::insertBaseCipherKey(EncryptCipherBaseKeyId baseCipherId,
                                                                   const uint8_t* baseCiph, int baseCiphLen,
                                                                   EncryptCipherKeyCheckValue kcv,
                                                                   EncryptCipherRandomSalt salt, int64_t refreshAt,
                                                                   int64_t expireAt) {
	UNSTOPPABLE_ASSERT(baseCipherId != INVALID_ENCRYPT_CIPHER_KEY_ID);
	UNSTOPPABLE_ASSERT(salt != INVALID_ENCRYPT_RANDOM_SALT);
	UNSTOPPABLE_ASSERT(baseCiphLen > 0);
	CacheKey cacheKey = makeCacheKey(baseCipherId, salt);
	auto it = keysByIdAndSalt.find(cacheKey);
	if (it != keysByIdAndSalt.end()) {
		const Reference<BlobCipherKey>& stored = it->second;
		if (stored->getBaseCipherLen() == baseCiphLen &&
		    std::memcmp(stored->rawBaseCipher(), baseCiph, size_t(baseCiphLen)) == 0)
			return stored;
		TraceEvent(SevInfo, "BlobCipherUpdateBaseCipherKey")
		    .detail("BaseCipherKeyId", baseCipherId)
		    .detail("DomainId", domainId);
		throw encrypt_update_cipher();
	}
	TraceEvent(SevInfo, "BlobCipherKeyInsertBaseCipherKey")
	    .detail("DomainId", domainId)
	    .detail("BaseCipherId", baseCipherId)
	    .detail("BaseCipherLen", baseCiphLen)
	    .detail("BaseCipherKCV", kcv)
	    .detail("Salt", salt)
	    .detail("RefreshAt", refreshAt)
	    .detail("ExpireAt", expireAt);
	Reference<BlobCipherKey> key =
	    makeReference<BlobCipherKey>(domainId, baseCipherId, baseCiph, baseCiphLen, kcv, salt, refreshAt, expireAt);
	auto result = keysByIdAndSalt.emplace(cacheKey, key);
	UNSTOPPABLE_ASSERT(result.second);
	++*sizeStat;
	return key;
}

void BlobCipherKeyIdCache::cleanup() {
	wipeAllInPlace();
	keysByIdAndSalt.clear();
}

void BlobCipherKeyIdCache::wipeAllInPlace() {
	for (auto& [cacheKey, key] : keysByIdAndSalt)
		key->wipe();
}

std::vector<Reference<BlobCipherKey>> BlobCipherKeyIdCache::getAllKeys() const {
	std::vector<Reference<BlobCipherKey>> keys;
	for (const auto& [cacheKey, key] : keysByIdAndSalt)
		keys.push_back(key);
	return keys;
}

// ---- BlobCipherKeyCache

Reference<BlobCipherKeyCache> BlobCipherKeyCache::getInstance() {
	// One reference is the static's own, so references never delete it.
	static BlobCipherKeyCache* instance = []() {
		registerCrashCallback(&BlobCipherKeyCache::wipeAllInPlace);
		return new BlobCipherKeyCache();
	}();
	return Reference<BlobCipherKeyCache>::addRef(instance);
}

template <class Insert>
Reference<BlobCipherKey> BlobCipherKeyCache::insertInto(EncryptCipherDomainId domainId, Insert&& insert) {
	auto it = domainCaches.find(domainId);
	if (it != domainCaches.end()) return insert(*it->second);
	// The domain only exists once a key went in.
	Reference<BlobCipherKeyIdCache> keyIdCache = makeReference<BlobCipherKeyIdCache>(domainId, &size);
	Reference<BlobCipherKey> key = insert(*keyIdCache);
	domainCaches.emplace(domainId, keyIdCache);
	return key;
}

Reference<BlobCipherKey> BlobCipherKeyCache::insertCipherKey(EncryptCipherDomainId domainId,
                                                             EncryptCipherBaseKeyId baseCipherId,
                                                             const uint8_t* baseCiph, int baseCiphLen,
                                                             EncryptCipherKeyCheckValue kcv, int64_t refreshAt,
                                                             int64_t expireAt) {
	if (domainId == INVALID_ENCRYPT_DOMAIN_ID || baseCipherId == INVALID_ENCRYPT_CIPHER_KEY_ID)
		throw encrypt_invalid_id();
	try {
		return insertInto(domainId, [&](BlobCipherKeyIdCache& cache) {
			return cache.insertBaseCipherKey(baseCipherId, baseCiph, baseCiphLen, kcv, refreshAt, expireAt);
		});
	} catch (Error&) {
		TraceEvent(SevWarn, "BlobCipherInsertCipherKeyFailed")
		    .detail("BaseCipherKeyId", baseCipherId)
		    .detail("DomainId", domainId);
		throw;
	}
}

Reference<BlobCipherKey>
BlobCipherKeyCache::insertCipherKey(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCipherId,
                                    const uint8_t* baseCiph, int baseCiphLen, EncryptCipherKeyCheckValue kcv,
                                    EncryptCipherRandomSalt salt, int64_t refreshAt, int64_t expireAt) {
	if (domainId == INVALID_ENCRYPT_DOMAIN_ID || baseCipherId == INVALID_ENCRYPT_CIPHER_KEY_ID ||
	    salt == INVALID_ENCRYPT_RANDOM_SALT)
		throw encrypt_invalid_id();
	try {
		return insertInto(domainId, [&](BlobCipherKeyIdCache& cache) {
			return cache.insertBaseCipherKey(baseCipherId, baseCiph, baseCiphLen, kcv, salt, refreshAt, expireAt);
		});
	} catch (Error&) {
		TraceEvent(SevWarn, "BlobCipherInsertCipherKeyFailed")
		    .detail("BaseCipherKeyId", baseCipherId)
		    .detail("DomainId", domainId)
		    .detail("Salt", salt);
		throw;
	}
}

Reference<BlobCipherKey> BlobCipherKeyCache::getLatestCipherKey(EncryptCipherDomainId domainId) {
	if (domainId == INVALID_ENCRYPT_DOMAIN_ID) {
		TraceEvent(SevWarn, "BlobCipherGetLatestCipherKeyInvalidID").detail("DomainId", domainId);
		throw encrypt_invalid_id();
	}
	auto it = domainCaches.find(domainId);
	if (it == domainCaches.end()) {
		TraceEvent(SevInfo, "BlobCipherGetLatestCipherKeyDomainNotFound").detail("DomainId", domainId);
		return {};
	}
	Reference<BlobCipherKey> key = it->second->getLatestCipherKey();
	BlobCipherMetrics* metrics = BlobCipherMetrics::getInstance();
	if (key.isValid())
		++metrics->latestCipherKeyCacheHit;
	else
		++metrics->latestCipherKeyCacheMiss;
	return key;
}

Reference<BlobCipherKey> BlobCipherKeyCache::getCipherKey(EncryptCipherDomainId domainId,
                                                          EncryptCipherBaseKeyId baseCipherId,
                                                          EncryptCipherRandomSalt salt) {
	auto it = domainCaches.find(domainId);
	if (it == domainCaches.end()) return {};
	Reference<BlobCipherKey> key = it->second->getCipherKeyById(baseCipherId, salt);
	BlobCipherMetrics* metrics = BlobCipherMetrics::getInstance();
	if (key.isValid())
		++metrics->cipherKeyCacheHit;
	else
		++metrics->cipherKeyCacheMiss;
	return key;
}

std::vector<Reference<BlobCipherKey>> BlobCipherKeyCache::getAllKeys(EncryptCipherDomainId domainId) {
	auto it = domainCaches.find(domainId);
	if (it == domainCaches.end()) return {};
	return it->second->getAllKeys();
}

void BlobCipherKeyCache::resetEncryptDomainId(EncryptCipherDomainId domainId) {
	auto it = domainCaches.find(domainId);
	if (it == domainCaches.end()) return;
	Reference<BlobCipherKeyIdCache>& keyIdCache = it->second;
	UNSTOPPABLE_ASSERT(keyIdCache->getSize() <= size);
	size -= keyIdCache->getSize();
	keyIdCache->cleanup();
	TraceEvent(SevInfo, "BlobCipherResetEncryptDomainId").detail("DomainId", domainId);
}

void BlobCipherKeyCache::cleanup() {
	Reference<BlobCipherKeyCache> instance = getInstance();
	TraceEvent(SevInfo, "BlobCipherKeyCacheCleanup");
	for (auto& [domainId, keyIdCache] : instance->domainCaches) {
		keyIdCache->cleanup();
		TraceEvent(SevInfo, "BlobCipherKeyCacheCleanup").detail("DomainId", domainId);
	}
	instance->domainCaches.clear();
	instance->size = 0;
}

void BlobCipherKeyCache::wipeAllInPlace() {
	// Taking a reference only counts; nothing is allocated or freed here.
	Reference<BlobCipherKeyCache> instance = getInstance();
	for (auto& [domainId, keyIdCache] : instance->domainCaches)
		keyIdCache->wipeAllInPlace();
}
