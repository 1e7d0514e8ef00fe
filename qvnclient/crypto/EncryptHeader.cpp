// Writing, reading and checking the two encryption header forms.
#include "qvnclient/crypto/EncryptHeader.h"

#include <bit>
#include <cstring>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"
#include "qvnclient/knobs/KnobCollections.h"

static_assert(std::endian::native == std::endian::little, "headers are stored as the host lays them out");

namespace {

class ByteWriter {
public:
	explicit ByteWriter(uint8_t* out) : start(out), at(out) {}
	void u8(uint8_t v) { *at++ = v; }
	void u32(uint32_t v) { bytes(&v, sizeof(v)); }
	void u64(uint64_t v) { bytes(&v, sizeof(v)); }
	void bytes(const void* p, size_t n) {
		std::memcpy(at, p, n);
		at += n;
	}
	void details(const BlobCipherDetails& d) {
		u64(uint64_t(d.encryptDomainId));
		u64(d.baseCipherId);
		u64(d.salt);
	}
	int written() const { return int(at - start); }

private:
	uint8_t* start;
	uint8_t* at;
};

// Untrusted bytes: every read is bounded.
class ByteReader {
public:
	ByteReader(const uint8_t* p, int length) : at(p), end(p + (length > 0 ? length : 0)) {}
	const uint8_t* take(size_t n) {
		if (size_t(end - at) < n) throw serialization_failed();
		const uint8_t* p = at;
		at += n;
		return p;
	}
	uint8_t u8() { return *take(1); }
	uint32_t u32() {
		uint32_t v;
		std::memcpy(&v, take(4), 4);
		return v;
	}
	uint64_t u64() {
		uint64_t v;
		std::memcpy(&v, take(8), 8);
		return v;
	}
	void bytes(void* out, size_t n) { std::memcpy(out, take(n), n); }
	BlobCipherDetails details() {
		BlobCipherDetails d;
		d.encryptDomainId = int64_t(u64());
		d.baseCipherId = u64();
		d.salt = u64();
		return d;
	}

private:
	const uint8_t* at;
	const uint8_t* end;
};

void writeBody(ByteWriter& w, const AesCtrNoAuthV1& b) {
	w.details(b.cipherTextDetails);
	w.u32(b.cipherTextKCV);
	w.bytes(b.iv, sizeof(b.iv));
}

template <class Params>
void writeBody(ByteWriter& w, const AesCtrWithAuthV1<Params>& b) {
	w.details(b.cipherTextDetails);
	w.u32(b.cipherTextKCV);
	w.details(b.cipherHeaderDetails);
	w.u32(b.cipherHeaderKCV);
	w.bytes(b.iv, sizeof(b.iv));
	w.bytes(b.authToken, sizeof(b.authToken));
}

void readBody(ByteReader& r, AesCtrNoAuthV1& b) {
	b.cipherTextDetails = r.details();
	b.cipherTextKCV = r.u32();
	r.bytes(b.iv, sizeof(b.iv));
}

template <class Params>
void readBody(ByteReader& r, AesCtrWithAuthV1<Params>& b) {
	b.cipherTextDetails = r.details();
	b.cipherTextKCV = r.u32();
	b.cipherHeaderDetails = r.details();
	b.cipherHeaderKCV = r.u32();
	r.bytes(b.iv, sizeof(b.iv));
	r.bytes(b.authToken, sizeof(b.authToken));
}

template <class AlgoHeader>
void writeAlgoHeader(ByteWriter& w, const AlgoHeader& h) {
	// The writer knows only version-1 bodies.
	UNSTOPPABLE_ASSERT(h.version == 1);
	w.u8(h.version);
	writeBody(w, h.v1);
}

template <class AlgoHeader>
Standalone<StringRef> algoHeaderBytes(const AlgoHeader& h) {
	uint8_t buffer[AlgoHeader::SIZE];
	ByteWriter w(buffer);
	writeAlgoHeader(w, h);
	return Standalone<StringRef>(StringRef(buffer, w.written()));
}

} // namespace

// ---- Fixed form

void BlobCipherEncryptHeader::toBytes(uint8_t* out) const {
	ByteWriter w(out);
	w.u8(flags.size);
	w.u8(flags.headerVersion);
	w.u8(flags.encryptMode);
	w.u8(flags.authTokenMode);
	w.u8(flags.authTokenAlgo);
	w.bytes(flags.reserved, sizeof(flags.reserved));
	w.details(cipherTextDetails);
	w.u32(cipherTextKCV);
	w.details(cipherHeaderDetails);
	w.u32(cipherHeaderKCV);
	w.bytes(iv, sizeof(iv));
	w.bytes(authToken, sizeof(authToken));
}

BlobCipherEncryptHeader BlobCipherEncryptHeader::fromBytes(const uint8_t* bytes, int length) {
	ByteReader r(bytes, length);
	r.take(SIZE);
	r = ByteReader(bytes, SIZE);
	BlobCipherEncryptHeader h;
	h.flags.size = r.u8();
	h.flags.headerVersion = r.u8();
	h.flags.encryptMode = r.u8();
	h.flags.authTokenMode = r.u8();
	h.flags.authTokenAlgo = r.u8();
	r.bytes(h.flags.reserved, sizeof(h.flags.reserved));
	h.cipherTextDetails = r.details();
	h.cipherTextKCV = r.u32();
	h.cipherHeaderDetails = r.details();
	h.cipherHeaderKCV = r.u32();
	r.bytes(h.iv, sizeof(h.iv));
	r.bytes(h.authToken, sizeof(h.authToken));
	return h;
}

Standalone<StringRef> BlobCipherEncryptHeader::serialize(const BlobCipherEncryptHeader& header) {
	if (header.flags.size == 0) return Standalone<StringRef>();
	uint8_t bytes[SIZE];
	header.toBytes(bytes);
	return Standalone<StringRef>(StringRef(bytes, SIZE));
}

// ---- Configurable form: parts

Standalone<StringRef> BlobCipherEncryptHeaderFlagsV1::serialize() const {
	uint8_t bytes[SIZE] = {encryptMode, authTokenMode, authTokenAlgo};
	return Standalone<StringRef>(StringRef(bytes, SIZE));
}

AesCtrNoAuth::AesCtrNoAuth() {
	ASSERT_EQ(1, CLIENT_KNOBS->ENCRYPT_HEADER_AES_CTR_NO_AUTH_VERSION);
}

Standalone<StringRef> AesCtrNoAuth::serialize() const {
	return algoHeaderBytes(*this);
}

int AesCtrWithHmacParams::getDefaultHeaderVersion() {
	return CLIENT_KNOBS->ENCRYPT_HEADER_AES_CTR_HMAC_SHA_AUTH_VERSION;
}

int AesCtrWithCmacParams::getDefaultHeaderVersion() {
	return CLIENT_KNOBS->ENCRYPT_HEADER_AES_CTR_AES_CMAC_AUTH_VERSION;
}

template <class Params>
AesCtrWithAuth<Params>::AesCtrWithAuth() {
	ASSERT_EQ(1, Params::getDefaultHeaderVersion());
}

template <class Params>
Standalone<StringRef> AesCtrWithAuth<Params>::serialize() const {
	return algoHeaderBytes(*this);
}

template struct AesCtrWithAuth<AesCtrWithHmacParams>;
template struct AesCtrWithAuth<AesCtrWithCmacParams>;

// ---- Configurable form: the header

int BlobCipherEncryptHeaderRef::algoHeaderVersion() const {
	return std::visit([](const auto& h) { return int(h.version); }, algoHeader);
}

EncryptAuthTokenMode BlobCipherEncryptHeaderRef::getAuthTokenMode() const {
	return EncryptAuthTokenMode(std::get<BlobCipherEncryptHeaderFlagsV1>(flags).authTokenMode);
}

EncryptCipherDomainId BlobCipherEncryptHeaderRef::getTextDomainId() const {
	return std::visit([](const auto& h) { return h.v1.cipherTextDetails.encryptDomainId; }, algoHeader);
}

void checkFlagsVersion(int flagsVersion) {
	ASSERT(CLIENT_KNOBS->ENABLE_CONFIGURABLE_ENCRYPTION);
	if (CLIENT_KNOBS->ENCRYPT_HEADER_FLAGS_VERSION < flagsVersion) {
		TraceEvent(SevInfo, "EncryptHeaderUnsupportedFlagVersion")
		    .detail("MaxSupportedVersion", CLIENT_KNOBS->ENCRYPT_HEADER_FLAGS_VERSION)
		    .detail("Version", flagsVersion);
		throw not_implemented();
	}
}

void checkAlgoHeaderVersion(EncryptCipherMode cipherMode, EncryptAuthTokenMode authMode, EncryptAuthTokenAlgo authAlgo,
                            int algoHeaderVersion) {
	ASSERT(CLIENT_KNOBS->ENABLE_CONFIGURABLE_ENCRYPTION);
	if (cipherMode != ENCRYPT_CIPHER_MODE_AES_256_CTR) {
		TraceEvent(SevInfo, "EncryptHeaderUnsupportedEncryptCipherMode")
		    .detail("MaxSupportedVersion", CLIENT_KNOBS->ENCRYPT_HEADER_FLAGS_VERSION)
		    .detail("CipherMode", int(cipherMode));
		throw not_implemented();
	}
	int maxSupported;
	if (authMode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) {
		maxSupported = CLIENT_KNOBS->ENCRYPT_HEADER_AES_CTR_NO_AUTH_VERSION;
	} else {
		// Bytes from a store: refused whatever DISABLE_ASSERTS says.
		UNSTOPPABLE_ASSERT(authMode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE);
		if (authAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC)
			maxSupported = CLIENT_KNOBS->ENCRYPT_HEADER_AES_CTR_AES_CMAC_AUTH_VERSION;
		else if (authAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA)
			maxSupported = CLIENT_KNOBS->ENCRYPT_HEADER_AES_CTR_HMAC_SHA_AUTH_VERSION;
		else
			maxSupported = -1;
	}
	if (maxSupported == -1 || maxSupported < algoHeaderVersion) {
		TraceEvent(SevInfo, "EncryptHeaderUnsupportedEncryptAuthToken")
		    .detail("CipherMode", int(cipherMode))
		    .detail("AuthMode", int(authMode))
		    .detail("AuthAlgo", int(authAlgo))
		    .detail("AlgoHeaderVersion", algoHeaderVersion)
		    .detail("MaxSsupportedVersion", maxSupported);
		throw not_implemented();
	}
}

uint8_t getEncryptCurrentAlgoHeaderVersion(EncryptAuthTokenMode mode, EncryptAuthTokenAlgo algo) {
	if (mode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE)
		return uint8_t(CLIENT_KNOBS->ENCRYPT_HEADER_AES_CTR_NO_AUTH_VERSION);
	UNSTOPPABLE_ASSERT(mode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE);
	if (algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC)
		return uint8_t(CLIENT_KNOBS->ENCRYPT_HEADER_AES_CTR_AES_CMAC_AUTH_VERSION);
	UNSTOPPABLE_ASSERT(algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA);
	return uint8_t(CLIENT_KNOBS->ENCRYPT_HEADER_AES_CTR_HMAC_SHA_AUTH_VERSION);
}

void BlobCipherEncryptHeaderRef::checkVersions() const {
	ASSERT(CLIENT_KNOBS->ENABLE_CONFIGURABLE_ENCRYPTION);
	checkFlagsVersion(flagsVersion());
	UNSTOPPABLE_ASSERT(flagsVersion() == 1);
	const BlobCipherEncryptHeaderFlagsV1& f = std::get<BlobCipherEncryptHeaderFlagsV1>(flags);
	checkAlgoHeaderVersion(EncryptCipherMode(f.encryptMode), EncryptAuthTokenMode(f.authTokenMode),
	                       EncryptAuthTokenAlgo(f.authTokenAlgo), algoHeaderVersion());
	UNSTOPPABLE_ASSERT(algoHeaderVersion() == 1);
}

const uint8_t* BlobCipherEncryptHeaderRef::getInitVector() const {
	checkVersions();
	return std::visit([](const auto& h) -> const uint8_t* { return h.v1.iv; }, algoHeader);
}

HeaderKeyDetails BlobCipherEncryptHeaderRef::getKeyDetails() const {
	checkVersions();
	HeaderKeyDetails details;
	std::visit(
	    [&](const auto& h) {
		    details.textCipherDetails = h.v1.cipherTextDetails;
		    if constexpr (!std::is_same_v<std::decay_t<decltype(h)>, AesCtrNoAuth>)
			    details.headerCipherDetails = h.v1.cipherHeaderDetails;
	    },
	    algoHeader);
	return details;
}

HeaderKeyCheckValues BlobCipherEncryptHeaderRef::getKeyCheckValues() const {
	checkVersions();
	HeaderKeyCheckValues kcvs;
	std::visit(
	    [&](const auto& h) {
		    kcvs.textKCV = h.v1.cipherTextKCV;
		    if constexpr (!std::is_same_v<std::decay_t<decltype(h)>, AesCtrNoAuth>)
			    kcvs.headerKCV = h.v1.cipherHeaderKCV;
	    },
	    algoHeader);
	return kcvs;
}

EncryptHeaderCipherDetails BlobCipherEncryptHeaderRef::getAllDetails() const {
	checkVersions();
	EncryptHeaderCipherDetails all;
	std::visit(
	    [&](const auto& h) {
		    all.textCipherDetails = h.v1.cipherTextDetails;
		    all.textKCV = h.v1.cipherTextKCV;
		    all.iv = h.v1.iv;
		    if constexpr (!std::is_same_v<std::decay_t<decltype(h)>, AesCtrNoAuth>) {
			    all.headerCipherDetails = h.v1.cipherHeaderDetails;
			    all.headerKCV = h.v1.cipherHeaderKCV;
		    }
	    },
	    algoHeader);
	return all;
}

int BlobCipherEncryptHeaderRef::getHeaderSize(int flagsVersion, int algoHeaderVersion, EncryptCipherMode cipherMode,
                                              EncryptAuthTokenMode authMode, EncryptAuthTokenAlgo authAlgo) {
	if (flagsVersion != 1) {
		TraceEvent(SevInfo, "BlobCipherGetHeaderSizeInvalidFlagVersion").detail("FlagVersion", flagsVersion);
		throw not_implemented();
	}
	if (algoHeaderVersion != 1) {
		TraceEvent(SevInfo, "BlobCipherGetHeaderSizeInvalidAlgoVersion").detail("AlgoVersion", algoHeaderVersion);
		throw not_implemented();
	}
	if (cipherMode != ENCRYPT_CIPHER_MODE_AES_256_CTR) throw not_implemented();
	constexpr int prefix = 1 + BlobCipherEncryptHeaderFlagsV1::SIZE + 1;
	if (authMode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) return prefix + AesCtrNoAuth::SIZE;
	if (authAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA) return prefix + AesCtrWithHmac::SIZE;
	ASSERT_EQ(authAlgo, ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC);
	return prefix + AesCtrWithCmac::SIZE;
}

int BlobCipherEncryptHeaderRef::writeTo(uint8_t* out) const {
	ByteWriter w(out);
	const BlobCipherEncryptHeaderFlagsV1& f = std::get<BlobCipherEncryptHeaderFlagsV1>(flags);
	w.u8(uint8_t(flags.index()));
	w.u8(f.encryptMode);
	w.u8(f.authTokenMode);
	w.u8(f.authTokenAlgo);
	w.u8(uint8_t(algoHeader.index()));
	std::visit([&](const auto& h) { writeAlgoHeader(w, h); }, algoHeader);
	return w.written();
}

Standalone<StringRef> BlobCipherEncryptHeaderRef::serialize(const BlobCipherEncryptHeaderRef& header) {
	uint8_t bytes[MAX_SIZE];
	int length = header.writeTo(bytes);
	return Standalone<StringRef>(StringRef(bytes, length));
}

namespace {

template <class AlgoHeader>
AlgoHeader readAlgoHeader(ByteReader& r) {
	AlgoHeader h;
	h.version = r.u8();
	if (h.version != 1) {
		TraceEvent(SevWarn, "BlobCipherEncryptHeaderUnsupportedAlgoHeaderVersion")
		    .detail("HeaderType", AlgoHeader::NAME)
		    .detail("Version", int(h.version));
		throw not_implemented();
	}
	readBody(r, h.v1);
	return h;
}

} // namespace

BlobCipherEncryptHeaderRef BlobCipherEncryptHeaderRef::deserialize(const uint8_t* bytes, int length, uint64_t) {
	BlobCipherEncryptHeaderRef header;
	ByteReader r(bytes, length);
	const uint8_t flagsIndex = r.u8();
	// The alternative positions come from stored bytes: refused whatever DISABLE_ASSERTS says.
	if (flagsIndex >= std::variant_size_v<decltype(flags)>)
		throw internalErrorForAssertion("index < sizeof...(Variants)", __FILE__, __LINE__);
	BlobCipherEncryptHeaderFlagsV1 f;
	f.encryptMode = r.u8();
	f.authTokenMode = r.u8();
	f.authTokenAlgo = r.u8();
	header.flags = f;
	switch (r.u8()) {
	case 0:
		header.algoHeader = readAlgoHeader<AesCtrNoAuth>(r);
		break;
	case 1:
		header.algoHeader = readAlgoHeader<AesCtrWithHmac>(r);
		break;
	case 2:
		header.algoHeader = readAlgoHeader<AesCtrWithCmac>(r);
		break;
	default:
		throw internalErrorForAssertion("index < sizeof...(Variants)", __FILE__, __LINE__);
	}
	return header;
}
