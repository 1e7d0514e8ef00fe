// The encryption layer's self-test case "/blobCipher": the key cache and its counters, both
// header forms, encryption and decryption in every mode and form, and the refusals of tampered
// headers, payloads and keys, run in one synchronous pass over the process's key cache (which it
// empties at its end). Draws come from the deterministic generator in a fixed order.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/knobs/IKnobCollection.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnclient/crypto/BlobCipher.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

constexpr int64_t never = ENCRYPT_CIPHER_NEVER;

struct TestBaseCipher {
	int64_t domainId;
	int len;
	uint64_t keyId;
	std::vector<uint8_t> key;
	EncryptCipherKeyCheckValue kcv;
	int64_t refreshAt;
	int64_t expireAt;
	uint64_t salt = 0;

	TestBaseCipher(int64_t domainId, uint64_t keyId, int64_t refreshAt, int64_t expireAt)
	    : domainId(domainId),
	      len(deterministicRandom()->uniformInt(4, MAX_BASE_CIPHER_LEN + 1)),
	      keyId(keyId),
	      key(static_cast<size_t>(len)),
	      refreshAt(refreshAt),
	      expireAt(expireAt) {
		deterministicRandom()->fillBytes(key.data(), len);
		kcv = Sha256KCV().computeKCV(key.data(), len);
	}
};

using DomainKeyMap = std::unordered_map<int64_t, std::unordered_map<uint64_t, std::shared_ptr<TestBaseCipher>>>;

void expectError(int code, const std::function<void()>& step) {
	ASSERT_EQ(errorCodeOf(step), code);
}

Reference<BlobCipherKey> changedKeyCopy(const Reference<BlobCipherKey>& k) {
	std::vector<uint8_t> bytes(k->rawBaseCipher(), k->rawBaseCipher() + k->getBaseCipherLen());
	bytes[size_t(deterministicRandom()->uniformInt(0, k->getBaseCipherLen()))] += 1;
	const EncryptCipherKeyCheckValue kcv = Sha256KCV().computeKCV(bytes.data(), int(bytes.size()));
	return makeReference<BlobCipherKey>(k->getDomainId(), k->getBaseCipherId(), bytes.data(), int(bytes.size()), kcv,
	                                    k->getRefreshAtTS(), k->getExpireAtTS());
}

// The standard inputs of the encryption sub-cases.
struct Inputs {
	Reference<BlobCipherKey> text;
	Reference<BlobCipherKey> header;
	int bufLen;
	std::vector<uint8_t> data;
	uint8_t iv[AES_256_IV_LENGTH];
	Arena arena;

	explicit Inputs(bool authenticated) {
		Reference<BlobCipherKeyCache> cache = BlobCipherKeyCache::getInstance();
		text = cache->getLatestCipherKey(1);
		header = cache->getLatestCipherKey(ENCRYPT_HEADER_DOMAIN_ID);
		bufLen = 512 + deterministicRandom()->uniformInt(786, 2127);
		data.resize(size_t(bufLen));
		if (authenticated) deterministicRandom()->fillBytes(iv, AES_256_IV_LENGTH);
		deterministicRandom()->fillBytes(data.data(), bufLen);
		if (!authenticated) deterministicRandom()->fillBytes(iv, AES_256_IV_LENGTH);
	}
	std::vector<uint8_t> scratch() const {
		std::vector<uint8_t> s(static_cast<size_t>(bufLen));
		deterministicRandom()->fillBytes(s.data(), bufLen);
		s[size_t(deterministicRandom()->uniformInt(0, bufLen - 1))] += 1;
		return s;
	}
};

Reference<BlobCipherKey> fetched(const BlobCipherDetails& d) {
	return BlobCipherKeyCache::getInstance()->getCipherKey(d.encryptDomainId, d.baseCipherId, d.salt);
}

void maxBaseCipherLen() {
	TraceEvent("TestMaxBaseCipherLenStart");
	const int len = deterministicRandom()->uniformInt(MAX_BASE_CIPHER_LEN + 1, MAX_BASE_CIPHER_LEN + 10);
	std::vector<uint8_t> bytes(static_cast<size_t>(len));
	deterministicRandom()->fillBytes(bytes.data(), len);
	const EncryptCipherKeyCheckValue kcv = Sha256KCV().computeKCV(bytes.data(), len);
	expectError(error_code_encrypt_max_base_cipher_len,
	            [&] { BlobCipherKey(1, 1, bytes.data(), len, kcv, never, never); });
	TraceEvent("TestMaxBaseCipherLenDone");
}

void cacheEssentials(DomainKeyMap& domainKeyMap) {
	Reference<BlobCipherKeyCache> cache = BlobCipherKeyCache::getInstance();
	TraceEvent("TestCacheEssentialsStart");
	TraceEvent("BlobCipherTestLatestKeyNotExists");
	expectError(error_code_encrypt_invalid_id, [&] { cache->getLatestCipherKey(INVALID_ENCRYPT_DOMAIN_ID); });
	TraceEvent("TestInsertKeys");
	for (auto& [domainId, byId] : domainKeyMap) {
		std::vector<uint64_t> ids;
		for (auto& [id, base] : byId)
			ids.push_back(id);
		std::sort(ids.rbegin(), ids.rend());
		for (uint64_t id : ids) {
			TestBaseCipher& b = *byId[id];
			cache->insertCipherKey(b.domainId, b.keyId, b.key.data(), b.len, b.kcv, b.refreshAt, b.expireAt);
			b.salt = cache->getLatestCipherKey(b.domainId)->getSalt();
		}
	}
	TestBaseCipher headerBase(ENCRYPT_HEADER_DOMAIN_ID, 1, never, never);
	cache->insertCipherKey(headerBase.domainId, headerBase.keyId, headerBase.key.data(), headerBase.len, headerBase.kcv,
	                       never, never);
	TraceEvent("TestInsertKeysDone");
	for (auto& [domainId, byId] : domainKeyMap) {
		for (auto& [id, base] : byId) {
			Reference<BlobCipherKey> k = cache->getCipherKey(base->domainId, base->keyId, base->salt);
			ASSERT(k.isValid());
			ASSERT(k->getBaseCipherId() == base->keyId && k->getDomainId() == base->domainId &&
			       k->getBaseCipherLen() == base->len);
			ASSERT(std::memcmp(k->rawBaseCipher(), base->key.data(), size_t(base->len)) == 0);
			const size_t n = size_t(std::min(base->len, AES_256_KEY_LENGTH));
			ASSERT(std::memcmp(k->rawCipher(), base->key.data(), n) != 0);
		}
	}
	TraceEvent("TestLooksupDone");
	TestBaseCipher& first = *domainKeyMap[1][100];
	cache->insertCipherKey(1, 100, first.key.data(), first.len, first.kcv, never, never);
	TraceEvent("TestReinsertIdempotentKeyDone");
	std::vector<uint8_t> changed = first.key;
	changed[size_t(deterministicRandom()->uniformInt(0, first.len))] += 1;
	try {
		cache->insertCipherKey(1, 100, changed.data(), first.len, first.kcv, never, never);
	} catch (Error& e) {
		if (e.code() != error_code_encrypt_update_cipher) throw;
		TraceEvent("TestReinsertNonIdempotentKeyDone");
	}
	TraceEvent("TestCacheEssentialsEnd");
}

void refreshAndExpiry(int64_t maxDomainId) {
	Reference<BlobCipherKeyCache> cache = BlobCipherKeyCache::getInstance();
	BlobCipherMetrics* m = BlobCipherMetrics::getInstance();
	TraceEvent("BlobCipherCacheRefreshCipherKey");
	int64_t d = maxDomainId + 1;
	ASSERT(!cache->getLatestCipherKey(d).isValid());
	Arena arena;
	uint8_t* bytes = new (arena) uint8_t[4];
	deterministicRandom()->fillBytes(bytes, 4);
	const EncryptCipherKeyCheckValue kcv = Sha256KCV().computeKCV(bytes, 4);
	int64_t hit = m->cipherKeyCacheHit.value(), miss = m->cipherKeyCacheMiss.value(),
	        expired = m->cipherKeyCacheExpired.value(), lHit = m->latestCipherKeyCacheHit.value(),
	        lMiss = m->latestCipherKeyCacheMiss.value(), refresh = m->latestCipherKeyCacheNeedsRefresh.value();
	auto check = [&] {
		ASSERT(m->cipherKeyCacheHit.value() == hit && m->cipherKeyCacheMiss.value() == miss &&
		       m->cipherKeyCacheExpired.value() == expired && m->latestCipherKeyCacheHit.value() == lHit &&
		       m->latestCipherKeyCacheMiss.value() == lMiss && m->latestCipherKeyCacheNeedsRefresh.value() == refresh);
	};
	auto matches = [&](const Reference<BlobCipherKey>& k, int64_t domain, int64_t refreshAt, int64_t expireAt) {
		ASSERT(k.isValid() && k->getDomainId() == domain && k->getBaseCipherId() == 1 && k->getBaseCipherLen() == 4);
		ASSERT(std::memcmp(k->rawBaseCipher(), bytes, 4) == 0);
		ASSERT(k->getRefreshAtTS() == refreshAt && k->getExpireAtTS() == expireAt);
	};
	// a: refresh passed.
	int64_t refreshAt = int64_t(now() - 1);
	uint64_t salt = cache->insertCipherKey(d, 1, bytes, 4, kcv, refreshAt, never)->getSalt();
	ASSERT(!cache->getLatestCipherKey(d).isValid());
	++lMiss, ++refresh;
	check();
	// b: still found by id and salt.
	matches(cache->getCipherKey(d, 1, salt), d, refreshAt, never);
	++hit;
	check();
	// c: inserted again with later times.
	int64_t r2 = int64_t(now() + 5), e2 = int64_t(now() + 10);
	cache->insertCipherKey(d, 1, bytes, 4, kcv, r2, e2);
	matches(cache->getLatestCipherKey(d), d, r2, e2);
	++lHit;
	check();
	// d: expired.
	d = d + 1;
	int64_t expireAt = int64_t(now() - 100);
	cache->insertCipherKey(d, 1, bytes, 4, kcv, expireAt - 10, expireAt);
	ASSERT(!cache->getLatestCipherKey(d).isValid());
	++lMiss, ++expired;
	check();
	// e: the same insert again, looked up by id.
	salt = cache->insertCipherKey(d, 1, bytes, 4, kcv, expireAt - 10, expireAt)->getSalt();
	ASSERT(!cache->getCipherKey(d, 1, salt).isValid());
	++miss, ++expired;
	check();
}

void serializationSizes() {
	BlobCipherEncryptHeaderFlagsV1 flags(ENCRYPT_CIPHER_MODE_AES_256_CTR, uint8_t(randomEncryptAuthTokenMode()),
	                                     uint8_t(randomEncryptAuthTokenAlgo()));
	ASSERT_EQ(flags.serialize().size(), 3);

	BlobCipherEncryptHeaderRef noAuth;
	noAuth.flags = BlobCipherEncryptHeaderFlagsV1(ENCRYPT_CIPHER_MODE_AES_256_CTR, 0, 0);
	AesCtrNoAuth a;
	a.v1.cipherTextDetails = BlobCipherDetails(1, 2, 23);
	deterministicRandom()->fillBytes(a.v1.iv, AES_256_IV_LENGTH);
	ASSERT_EQ(a.serialize().size(), 45);
	noAuth.algoHeader = a;
	ASSERT_EQ(BlobCipherEncryptHeaderRef::serialize(noAuth).size(), 50);
	ASSERT_EQ(BlobCipherEncryptHeaderRef::getHeaderSize(
	              noAuth.flagsVersion(), noAuth.algoHeaderVersion(), ENCRYPT_CIPHER_MODE_AES_256_CTR,
	              ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE, ENCRYPT_HEADER_AUTH_TOKEN_ALGO_NONE),
	          50);

	auto authenticated = [](auto algoHeader, EncryptAuthTokenAlgo algo, int algoSize, int size) {
		BlobCipherEncryptHeaderRef h;
		h.flags = BlobCipherEncryptHeaderFlagsV1(ENCRYPT_CIPHER_MODE_AES_256_CTR, 1, uint8_t(algo));
		algoHeader.v1.cipherTextDetails = BlobCipherDetails(1, 2, 23);
		algoHeader.v1.cipherHeaderDetails = BlobCipherDetails(ENCRYPT_HEADER_DOMAIN_ID, 2, 23);
		deterministicRandom()->fillBytes(algoHeader.v1.iv, AES_256_IV_LENGTH);
		deterministicRandom()->fillBytes(algoHeader.v1.authToken, int(sizeof(algoHeader.v1.authToken)));
		ASSERT_EQ(algoHeader.serialize().size(), algoSize);
		h.algoHeader = algoHeader;
		ASSERT_EQ(BlobCipherEncryptHeaderRef::serialize(h).size(), size);
		ASSERT_EQ(BlobCipherEncryptHeaderRef::getHeaderSize(h.flagsVersion(), h.algoHeaderVersion(),
		                                                    ENCRYPT_CIPHER_MODE_AES_256_CTR,
		                                                    ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE, algo),
		          size);
	};
	authenticated(AesCtrWithHmac(), ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA, 105, 110);
	authenticated(AesCtrWithCmac(), ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC, 89, 94);
}

const char* modeName(EncryptAuthTokenAlgo algo) {
	return algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA ? "HMAC-SHA" : "AES-CMAC";
}

// Sub-cases 8 to 10: what encryption writes into a configurable header, and its read-back.
void configurableHeaderContent(Optional<EncryptAuthTokenAlgo> algo) {
	const bool authenticated = algo.present();
	TraceEvent(authenticated ? "TestEncryptionHeaderStart" : "TestConfigurableEncryptionHeader")
	    .detail("Mode", authenticated ? modeName(algo.get()) : "No-Auth");
	Inputs in(authenticated);
	std::unique_ptr<EncryptBlobCipherAes265Ctr> enc =
	    authenticated ? std::make_unique<EncryptBlobCipherAes265Ctr>(in.text, in.header, in.iv, AES_256_IV_LENGTH,
	                                                                 ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE, algo.get(),
	                                                                 BlobCipherMetrics::TEST)
	                  : std::make_unique<EncryptBlobCipherAes265Ctr>(in.text, in.header, in.iv, AES_256_IV_LENGTH,
	                                                                 ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
	                                                                 BlobCipherMetrics::TEST);
	BlobCipherEncryptHeaderRef header;
	enc->encrypt(in.data.data(), in.bufLen, &header, in.arena);
	ASSERT_EQ(header.flagsVersion(), 1);
	ASSERT_EQ(int(std::get<BlobCipherEncryptHeaderFlagsV1>(header.flags).authTokenMode),
	          int(header.getAuthTokenMode()));
	ASSERT_EQ(header.algoHeader.index(),
	          size_t(authenticated ? (algo.get() == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA ? 1 : 2) : 0));
	ASSERT(std::memcmp(header.getInitVector(), in.iv, AES_256_IV_LENGTH) == 0);
	HeaderKeyDetails details = header.getKeyDetails();
	ASSERT(details.textCipherDetails.isValid() && details.textCipherDetails == in.text->details());
	ASSERT_EQ(details.headerCipherDetails.present(), authenticated);
	if (authenticated) ASSERT(details.headerCipherDetails.get() == in.header->details());

	Standalone<StringRef> bytes = BlobCipherEncryptHeaderRef::serialize(header);
	BlobCipherEncryptHeaderRef back = BlobCipherEncryptHeaderRef::deserialize(bytes);
	ASSERT(std::get<BlobCipherEncryptHeaderFlagsV1>(back.flags) ==
	       std::get<BlobCipherEncryptHeaderFlagsV1>(header.flags));
	ASSERT(BlobCipherEncryptHeaderRef::serialize(back) == bytes);
	TraceEvent(authenticated ? "HeaderSize" : "NoAuthHeaderSize")
	    .detail("Flags", 3)
	    .detail("AlgoHeader", bytes.size() - 5)
	    .detail("TotalHeader", bytes.size());
	TraceEvent(authenticated ? "TestEncryptionHeaderEnd" : "TestConfigurableEncryptionHeader")
	    .detail("Mode", authenticated ? modeName(algo.get()) : "No-Auth");
}

// Sub-cases 11 to 16: both header forms with and without a token, and their tampering.
template <class Header>
void tampering(Optional<EncryptAuthTokenAlgo> algo) {
	constexpr bool fixed = std::is_same_v<Header, BlobCipherEncryptHeader>;
	const bool authenticated = algo.present();
	TraceEvent(authenticated ? "TestSingleAuthTokenStart" : "TestNoAuthModeStart")
	    .detail("Mode", authenticated ? modeName(algo.get()) : "No-Auth")
	    .detail("Fixed", fixed);
	Inputs in(authenticated);
	auto seal = [&](Header& header) {
		EncryptBlobCipherAes265Ctr enc =
		    authenticated
		        ? EncryptBlobCipherAes265Ctr(in.text, in.header, in.iv, AES_256_IV_LENGTH,
		                                     ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE, algo.get(), BlobCipherMetrics::TEST)
		        : EncryptBlobCipherAes265Ctr(in.text, in.header, in.iv, AES_256_IV_LENGTH,
		                                     ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE, BlobCipherMetrics::TEST);
		std::vector<uint8_t> out;
		if constexpr (fixed) {
			Reference<BlobCipherBuffer> b = enc.encrypt(in.data.data(), in.bufLen, &header, in.arena);
			ASSERT_EQ(b->getLogicalSize(), in.bufLen);
			out.assign(b->begin(), b->begin() + b->getLogicalSize());
		} else {
			StringRef s = enc.encrypt(in.data.data(), in.bufLen, &header, in.arena);
			ASSERT_EQ(s.size(), in.bufLen);
			out.assign(s.begin(), s.end());
		}
		ASSERT(out != in.data);
		return out;
	};
	auto detailsOf = [](const Header& h) {
		if constexpr (fixed) {
			return HeaderKeyDetails{h.cipherTextDetails, h.flags.authTokenMode
			                                                 ? Optional<BlobCipherDetails>(h.cipherHeaderDetails)
			                                                 : Optional<BlobCipherDetails>()};
		} else {
			return h.getKeyDetails();
		}
	};
	auto open = [&](const Header& h, const std::vector<uint8_t>& ct, Reference<BlobCipherKey> text,
	                Optional<Reference<BlobCipherKey>> hk) {
		DecryptBlobCipherAes256Ctr dec(text, hk, in.iv, BlobCipherMetrics::TEST);
		if constexpr (fixed) {
			Reference<BlobCipherBuffer> b = dec.decrypt(ct.data(), int(ct.size()), h, in.arena);
			return std::vector<uint8_t>(b->begin(), b->begin() + b->getLogicalSize());
		} else {
			StringRef s = dec.decrypt(ct.data(), int(ct.size()), h, in.arena);
			return std::vector<uint8_t>(s.begin(), s.end());
		}
	};

	Header header;
	std::vector<uint8_t> ct = seal(header);
	if constexpr (fixed) {
		ASSERT(header.flags.headerVersion == EncryptBlobCipherAes265Ctr::ENCRYPT_HEADER_VERSION);
		ASSERT(header.flags.encryptMode == ENCRYPT_CIPHER_MODE_AES_256_CTR);
		ASSERT(header.flags.authTokenMode == (authenticated ? 1 : 0));
	}
	const HeaderKeyDetails details = detailsOf(header);
	Reference<BlobCipherKey> tPrime = fetched(details.textCipherDetails);
	ASSERT(tPrime->isEqual(in.text));
	Optional<Reference<BlobCipherKey>> hPrime;
	if (authenticated) {
		hPrime = fetched(details.headerCipherDetails.get());
		ASSERT(hPrime.get()->isEqual(in.header));
	}
	ASSERT(open(header, ct, tPrime, hPrime) == in.data);

	// A changed version (fixed form) or cipher mode is refused as metadata.
	if constexpr (fixed) {
		Header h = header;
		h.flags.headerVersion += 1;
		expectError(error_code_encrypt_header_metadata_mismatch, [&] { open(h, seal(header), tPrime, hPrime); });
		h = header;
		h.flags.encryptMode += 1;
		expectError(error_code_encrypt_header_metadata_mismatch, [&] { open(h, seal(header), tPrime, hPrime); });
	} else {
		Header h = header;
		auto& f = std::get<BlobCipherEncryptHeaderFlagsV1>(h.flags);
		f.encryptMode += 1;
		expectError(error_code_encrypt_header_metadata_mismatch, [&] { open(h, seal(header), tPrime, hPrime); });
	}
	// A changed token byte.
	if (authenticated) {
		const int tokenSize = encryptAuthTokenSize(algo.get());
		Header h = header;
		std::vector<uint8_t> sealed = seal(h);
		const int index = deterministicRandom()->uniformInt(0, tokenSize - 1);
		if constexpr (fixed) {
			h.authToken[index] += 1;
		} else {
			std::visit(
			    [&](auto& a) {
				    if constexpr (!std::is_same_v<std::decay_t<decltype(a)>, AesCtrNoAuth>) a.v1.authToken[index] += 1;
			    },
			    h.algoHeader);
		}
		expectError(error_code_encrypt_header_authtoken_mismatch, [&] { open(h, sealed, tPrime, hPrime); });
	}
	// A changed payload: refused with a token, otherwise decrypted to other bytes.
	{
		Header h;
		seal(h);
		const std::vector<uint8_t> scratch = in.scratch();
		if (authenticated)
			expectError(error_code_encrypt_header_authtoken_mismatch, [&] { open(h, scratch, tPrime, hPrime); });
		else
			ASSERT(open(h, scratch, tPrime, hPrime) != in.data);
	}
	// A key with other base bytes fails its check value.
	{
		const bool changeText = !authenticated || deterministicRandom()->uniform01() < 0.5;
		Header h;
		std::vector<uint8_t> sealed = seal(h);
		Reference<BlobCipherKey> t = changeText ? changedKeyCopy(tPrime) : tPrime;
		Optional<Reference<BlobCipherKey>> hk = hPrime;
		if (!changeText) hk = changedKeyCopy(hPrime.get());
		expectError(error_code_encrypt_key_check_value_mismatch, [&] { open(h, sealed, t, hk); });
	}
	TraceEvent(authenticated ? "BlobCipherTestSingleAuthTokenEnd" : "BlobCipherTestNoAuthModeDone")
	    .detail("Mode", authenticated ? modeName(algo.get()) : "No-Auth");
}

// Sub-cases 17 to 19: in place, data starting at an odd address.
template <class Header>
void inPlace(Optional<EncryptAuthTokenAlgo> algo) {
	const bool authenticated = algo.present();
	TraceEvent("EncryptInplaceStart").detail("Mode", authenticated ? modeName(algo.get()) : "No-Auth");
	IKnobCollection::getMutableGlobalKnobCollection().setKnob("encrypt_inplace_enabled", KnobValue(true));
	Inputs in(authenticated);
	std::vector<uint8_t> buffer(size_t(in.bufLen) + 1);
	uint8_t* data = buffer.data() + 1;
	std::memcpy(data, in.data.data(), size_t(in.bufLen));
	EncryptBlobCipherAes265Ctr enc =
	    authenticated
	        ? EncryptBlobCipherAes265Ctr(in.text, in.header, in.iv, AES_256_IV_LENGTH,
	                                     ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE, algo.get(), BlobCipherMetrics::TEST)
	        : EncryptBlobCipherAes265Ctr(in.text, in.header, in.iv, AES_256_IV_LENGTH,
	                                     ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE, BlobCipherMetrics::TEST);
	Header header;
	enc.encryptInplace(data, in.bufLen, &header);
	ASSERT(std::memcmp(data, in.data.data(), size_t(in.bufLen)) != 0);
	Optional<Reference<BlobCipherKey>> hk =
	    authenticated ? Optional<Reference<BlobCipherKey>>(in.header) : Optional<Reference<BlobCipherKey>>();
	DecryptBlobCipherAes256Ctr dec(in.text, hk, in.iv, BlobCipherMetrics::TEST);
	dec.decryptInplace(data, in.bufLen, header);
	ASSERT(std::memcmp(data, in.data.data(), size_t(in.bufLen)) == 0);
	TraceEvent("EncryptInplaceDone").detail("Mode", authenticated ? modeName(algo.get()) : "No-Auth");
}

void cacheCleanup(int64_t maxDomainId) {
	Reference<BlobCipherKeyCache> cache = BlobCipherKeyCache::getInstance();
	TraceEvent("BlobCipherTestKeyCacheCleanupStart");
	const int64_t reset = deterministicRandom()->uniformInt(1, int(maxDomainId));
	cache->resetEncryptDomainId(reset);
	ASSERT(cache->getAllKeys(reset).empty());
	BlobCipherKeyCache::cleanup();
	for (int64_t d = 1; d < maxDomainId; ++d)
		ASSERT(cache->getAllKeys(d).empty());
	ASSERT_EQ(cache->getSize(), uint64_t(0));
	TraceEvent("BlobCipherTestKeyCacheCleanupDone");
}

} // namespace

TEST_CASE("/blobCipher") {
	IKnobCollection::getMutableGlobalKnobCollection().setKnob("enable_configurable_encryption", KnobValue(true));
	const int64_t maxDomainId = 5 + deterministicRandom()->uniformInt(1, 11);
	const uint64_t maxBaseCipherKeyId = 15 + uint64_t(deterministicRandom()->uniformInt(100, 150));
	DomainKeyMap domainKeyMap;
	for (int64_t d = 1; d <= maxDomainId; ++d)
		for (uint64_t id = 100; id <= maxBaseCipherKeyId; ++id)
			domainKeyMap[d][id] = std::make_shared<TestBaseCipher>(d, id, never, never);
	ASSERT_EQ(int64_t(domainKeyMap.size()), maxDomainId);

	const auto hmac = Optional<EncryptAuthTokenAlgo>(ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA);
	const auto cmac = Optional<EncryptAuthTokenAlgo>(ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC);
	maxBaseCipherLen();
	cacheEssentials(domainKeyMap);
	refreshAndExpiry(maxDomainId);
	serializationSizes();
	configurableHeaderContent({});
	configurableHeaderContent(hmac);
	configurableHeaderContent(cmac);
	tampering<BlobCipherEncryptHeader>({});
	tampering<BlobCipherEncryptHeader>(hmac);
	tampering<BlobCipherEncryptHeader>(cmac);
	tampering<BlobCipherEncryptHeaderRef>({});
	tampering<BlobCipherEncryptHeaderRef>(hmac);
	tampering<BlobCipherEncryptHeaderRef>(cmac);
	inPlace<BlobCipherEncryptHeaderRef>({});
	inPlace<BlobCipherEncryptHeader>(hmac);
	inPlace<BlobCipherEncryptHeader>(cmac);
	cacheCleanup(maxDomainId);
	co_return Void();
}
