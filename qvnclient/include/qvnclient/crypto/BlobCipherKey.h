// Cipher keys and the process-wide key cache. A BlobCipherKey turns a base cipher from the
// encryption key proxy and a 64-bit salt into the 32-byte AES key (HMAC-SHA256 keyed by the base
// cipher over base cipher || LE64(salt)); BlobCipherKeyCache holds the keys that key fetching
// obtained, per encryption domain, found by base cipher id and salt, with one latest key per
// domain that new data is encrypted with. Network thread only; the crash handler may wipe the
// key bytes in place.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

#include "flow/util/EncryptUtils.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/crypto/CipherDigests.h"

using EncryptCipherDomainId = int64_t;
using EncryptCipherBaseKeyId = uint64_t;
using EncryptCipherRandomSalt = uint64_t;

constexpr EncryptCipherBaseKeyId INVALID_ENCRYPT_CIPHER_KEY_ID = 0;
constexpr EncryptCipherRandomSalt INVALID_ENCRYPT_RANDOM_SALT = 0;
constexpr int MAX_BASE_CIPHER_LEN = 56;
// A refresh or expiry time that never comes.
constexpr int64_t ENCRYPT_CIPHER_NEVER = std::numeric_limits<int64_t>::max();

// The 64-bit fold of the cache's hash maps, one value at a time.
uint64_t blobCipherHashFold(uint64_t h, uint64_t v);

class BlobCipherKey;

// Names one key wherever a key is recorded, above all in encryption headers.
struct BlobCipherDetails {
	EncryptCipherDomainId encryptDomainId = INVALID_ENCRYPT_DOMAIN_ID;
	EncryptCipherBaseKeyId baseCipherId = INVALID_ENCRYPT_CIPHER_KEY_ID;
	EncryptCipherRandomSalt salt = INVALID_ENCRYPT_RANDOM_SALT;

	BlobCipherDetails() = default;
	BlobCipherDetails(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCipherId, EncryptCipherRandomSalt salt)
	    : encryptDomainId(domainId), baseCipherId(baseCipherId), salt(salt) {}

	bool isValid() const {
		return encryptDomainId != INVALID_ENCRYPT_DOMAIN_ID && baseCipherId != INVALID_ENCRYPT_CIPHER_KEY_ID &&
		       salt != INVALID_ENCRYPT_RANDOM_SALT;
	}
	bool operator==(const BlobCipherDetails&) const = default;

	// Traces "EncryptionHeaderCipherMismatch" and raises encrypt_header_metadata_mismatch unless
	// the key is the one these details name.
	void checkAgainstCipherKey(const Reference<BlobCipherKey>& key) const;
};

template <>
struct std::hash<BlobCipherDetails> {
	size_t operator()(const BlobCipherDetails& d) const {
		uint64_t h = blobCipherHashFold(0, uint64_t(d.encryptDomainId));
		h = blobCipherHashFold(h, d.baseCipherId);
		return size_t(blobCipherHashFold(h, d.salt));
	}
};

class BlobCipherKey : public ThreadUnsafeReferenceCounted<BlobCipherKey>, NonCopyable {
public:
	// Draws the salt; asserts refreshAt is never or not after expireAt.
	BlobCipherKey(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCipherId, const uint8_t* baseCipher,
	              int baseCipherLen, EncryptCipherKeyCheckValue kcv, int64_t refreshAt, int64_t expireAt);
	BlobCipherKey(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCipherId, const uint8_t* baseCipher,
	              int baseCipherLen, EncryptCipherKeyCheckValue kcv, EncryptCipherRandomSalt salt, int64_t refreshAt,
	              int64_t expireAt);
	// Wipes the key bytes before freeing them.
	~BlobCipherKey();

	EncryptCipherDomainId getDomainId() const { return encryptDomainId; }
	EncryptCipherBaseKeyId getBaseCipherId() const { return baseCipherId; }
	int getBaseCipherLen() const { return baseCipherLen; }
	EncryptCipherKeyCheckValue getBaseCipherKCV() const { return baseCipherKCV; }
	EncryptCipherRandomSalt getSalt() const { return randomSalt; }
	int64_t getRefreshAtTS() const { return refreshAtTS; }
	int64_t getExpireAtTS() const { return expireAtTS; }
	const uint8_t* rawBaseCipher() const { return baseCipher; }
	const uint8_t* rawCipher() const { return cipher; }
	BlobCipherDetails details() const { return BlobCipherDetails(encryptDomainId, baseCipherId, randomSalt); }

	// now() + 1e-7 has reached the time; never for INT64_MAX.
	bool needsRefresh() const;
	bool isExpired() const;
	bool isEqual(const Reference<BlobCipherKey>& other) const;
	// Zero-fills the base cipher and the derived key in place; allocates and frees nothing, so the
	// crash handler may call it.
	void wipe();

private:
	void initKey(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCipherId, const uint8_t* baseCipher,
	             int baseCipherLen, EncryptCipherKeyCheckValue kcv, EncryptCipherRandomSalt salt, int64_t refreshAt,
	             int64_t expireAt);

	EncryptCipherDomainId encryptDomainId = INVALID_ENCRYPT_DOMAIN_ID;
	uint8_t* baseCipher = nullptr;
	EncryptCipherKeyCheckValue baseCipherKCV = 0;
	int baseCipherLen = 0;
	EncryptCipherBaseKeyId baseCipherId = INVALID_ENCRYPT_CIPHER_KEY_ID;
	EncryptCipherRandomSalt randomSalt = INVALID_ENCRYPT_RANDOM_SALT;
	uint8_t* cipher = nullptr;
	int64_t refreshAtTS = 0;
	int64_t expireAtTS = 0;
};

// The key of a data domain and the header-authentication key.
struct TextAndHeaderCipherKeys {
	Reference<BlobCipherKey> cipherTextKey;
	Reference<BlobCipherKey> cipherHeaderKey;
};

struct BlobCipherKeyIdCacheKeyHash {
	size_t operator()(const std::pair<EncryptCipherBaseKeyId, EncryptCipherRandomSalt>& k) const {
		return size_t(blobCipherHashFold(blobCipherHashFold(0, k.first), k.second));
	}
};

// The keys of one domain.
class BlobCipherKeyIdCache : public ThreadUnsafeReferenceCounted<BlobCipherKeyIdCache>, NonCopyable {
public:
	using CacheKey = std::pair<EncryptCipherBaseKeyId, EncryptCipherRandomSalt>;

	BlobCipherKeyIdCache(EncryptCipherDomainId domainId, uint64_t* sizeStat);

	// encrypt_invalid_id when either is 0.
	static CacheKey makeCacheKey(EncryptCipherBaseKeyId baseCipherId, EncryptCipherRandomSalt salt);
	Reference<BlobCipherKey> getLatestCipherKey();
	Reference<BlobCipherKey> getCipherKeyById(EncryptCipherBaseKeyId baseCipherId, EncryptCipherRandomSalt salt);
	Reference<BlobCipherKey> insertBaseCipherKey(EncryptCipherBaseKeyId baseCipherId, const uint8_t* baseCipher,
	                                             int baseCipherLen, EncryptCipherKeyCheckValue kcv, int64_t refreshAt,
	                                             int64_t expireAt);
	Reference<BlobCipherKey> insertBaseCipherKey(EncryptCipherBaseKeyId baseCipherId, const uint8_t* baseCipher,
	                                             int baseCipherLen, EncryptCipherKeyCheckValue kcv,
	                                             EncryptCipherRandomSalt salt, int64_t refreshAt, int64_t expireAt);
	void cleanup();
	// Wipes in place; no allocation, freeing or trace.
	void wipeAllInPlace();
	std::vector<Reference<BlobCipherKey>> getAllKeys() const;
	size_t getSize() const { return keysByIdAndSalt.size(); }

private:
	EncryptCipherDomainId domainId;
	std::unordered_map<CacheKey, Reference<BlobCipherKey>, BlobCipherKeyIdCacheKeyHash> keysByIdAndSalt;
	Optional<EncryptCipherBaseKeyId> latestBaseCipherKeyId;
	Optional<EncryptCipherRandomSalt> latestRandomSalt;
	uint64_t* sizeStat;
};

class BlobCipherKeyCache : public ThreadUnsafeReferenceCounted<BlobCipherKeyCache>, NonCopyable {
public:
	// The process's cache; the first call registers the crash-time wipe.
	static Reference<BlobCipherKeyCache> getInstance();

	Reference<BlobCipherKey> insertCipherKey(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCipherId,
	                                         const uint8_t* baseCipher, int baseCipherLen,
	                                         EncryptCipherKeyCheckValue kcv, int64_t refreshAt, int64_t expireAt);
	Reference<BlobCipherKey> insertCipherKey(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCipherId,
	                                         const uint8_t* baseCipher, int baseCipherLen,
	                                         EncryptCipherKeyCheckValue kcv, EncryptCipherRandomSalt salt,
	                                         int64_t refreshAt, int64_t expireAt);
	Reference<BlobCipherKey> getLatestCipherKey(EncryptCipherDomainId domainId);
	Reference<BlobCipherKey> getCipherKey(EncryptCipherDomainId domainId, EncryptCipherBaseKeyId baseCipherId,
	                                      EncryptCipherRandomSalt salt);
	std::vector<Reference<BlobCipherKey>> getAllKeys(EncryptCipherDomainId domainId);
	void resetEncryptDomainId(EncryptCipherDomainId domainId);
	static void cleanup();
	// For the crash handler: zero-fills every key in place, allocating, freeing and tracing nothing.
	static void wipeAllInPlace();

	// Keys inserted, less those dropped by resets; zero after cleanup.
	uint64_t getSize() const { return size; }

private:
	BlobCipherKeyCache() = default;
	template <class Insert>
	Reference<BlobCipherKey> insertInto(EncryptCipherDomainId domainId, Insert&& insert);

	std::unordered_map<EncryptCipherDomainId, Reference<BlobCipherKeyIdCache>> domainCaches;
	uint64_t size = 0;
};
