// The two forms of the header stored beside every encrypted block: the fixed 112-byte
// BlobCipherEncryptHeader, and the configurable BlobCipherEncryptHeaderRef (a versioned flags
// record and an algorithm header chosen by the authentication mode and algorithm; 50, 94 or 110
// bytes). Both are little-endian, without a version prefix. The block cipher fills and checks
// them; key fetching reads the key names from them; range files and encrypted mutations store them.
#pragma once

#include <cstdint>
#include <variant>

#include "flow/memory/Arena.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/util/EncryptUtils.h"
#include "flow/util/Optional.h"
#include "qvnclient/crypto/BlobCipherKey.h"
#include "qvnclient/crypto/CipherDigests.h"

// The protocol version both forms are written and read under; never stored with the bytes.
constexpr uint64_t ENCRYPT_HEADER_PROTOCOL_VERSION = 0x0E7A00B072000000ULL;

// ---- Fixed form

struct BlobCipherEncryptHeader {
	static constexpr int SIZE = 112;
	static constexpr int AUTH_TOKEN_OFFSET = 80;

	struct Flags {
		uint8_t size = 0;
		uint8_t headerVersion = 0;
		uint8_t encryptMode = 0;
		uint8_t authTokenMode = 0;
		uint8_t authTokenAlgo = 0;
		uint8_t reserved[3] = {};
	} flags;
	BlobCipherDetails cipherTextDetails;
	EncryptCipherKeyCheckValue cipherTextKCV = 0;
	BlobCipherDetails cipherHeaderDetails;
	EncryptCipherKeyCheckValue cipherHeaderKCV = 0;
	uint8_t iv[AES_256_IV_LENGTH] = {};
	uint8_t authToken[AUTH_TOKEN_MAX_SIZE] = {};

	// The 112 stored bytes.
	void toBytes(uint8_t* out) const;
	// Reads the first 112 bytes; fewer fail with serialization_failed.
	static BlobCipherEncryptHeader fromBytes(const uint8_t* bytes, int length);

	// The stored bytes; nothing for a header never filled (size 0).
	static Standalone<StringRef> serialize(const BlobCipherEncryptHeader& header);
	static BlobCipherEncryptHeader deserialize(StringRef bytes) { return fromBytes(bytes.begin(), bytes.size()); }
};

// ---- Configurable form

struct BlobCipherEncryptHeaderFlagsV1 {
	static constexpr int SIZE = 3;
	uint8_t encryptMode = 0;
	uint8_t authTokenMode = 0;
	uint8_t authTokenAlgo = 0;

	BlobCipherEncryptHeaderFlagsV1() = default;
	BlobCipherEncryptHeaderFlagsV1(uint8_t encryptMode, uint8_t authTokenMode, uint8_t authTokenAlgo)
	    : encryptMode(encryptMode), authTokenMode(authTokenMode), authTokenAlgo(authTokenAlgo) {}
	bool operator==(const BlobCipherEncryptHeaderFlagsV1&) const = default;
	// The three bytes written by themselves.
	Standalone<StringRef> serialize() const;
};

struct AesCtrNoAuthV1 {
	static constexpr int SIZE = 44;
	BlobCipherDetails cipherTextDetails;
	EncryptCipherKeyCheckValue cipherTextKCV = 0;
	uint8_t iv[AES_256_IV_LENGTH] = {};
};

// The algorithm header without authentication.
struct AesCtrNoAuth {
	static constexpr const char* NAME = "AesCtrNoAuth";
	static constexpr int SIZE = 1 + AesCtrNoAuthV1::SIZE;
	uint8_t version = 1;
	AesCtrNoAuthV1 v1;

	// Asserts ENCRYPT_HEADER_AES_CTR_NO_AUTH_VERSION is 1.
	AesCtrNoAuth();
	// The version byte and body (45 bytes).
	Standalone<StringRef> serialize() const;
};

struct AesCtrWithHmacParams {
	static constexpr const char* NAME = "AesCtrWithHmac";
	static constexpr int authTokenSize = AUTH_TOKEN_HMAC_SHA_SIZE;
	static constexpr EncryptAuthTokenAlgo algo = ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA;
	static int getDefaultHeaderVersion();
};

struct AesCtrWithCmacParams {
	static constexpr const char* NAME = "AesCtrWithCmac";
	static constexpr int authTokenSize = AUTH_TOKEN_AES_CMAC_SIZE;
	static constexpr EncryptAuthTokenAlgo algo = ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC;
	static int getDefaultHeaderVersion();
};

template <class Params>
struct AesCtrWithAuthV1 {
	static constexpr int SIZE = 24 + 4 + 24 + 4 + AES_256_IV_LENGTH + Params::authTokenSize;
	BlobCipherDetails cipherTextDetails;
	EncryptCipherKeyCheckValue cipherTextKCV = 0;
	BlobCipherDetails cipherHeaderDetails;
	EncryptCipherKeyCheckValue cipherHeaderKCV = 0;
	uint8_t iv[AES_256_IV_LENGTH] = {};
	uint8_t authToken[Params::authTokenSize] = {};
};

// The algorithm header of an authenticated block.
template <class Params>
struct AesCtrWithAuth {
	static constexpr const char* NAME = Params::NAME;
	static constexpr int SIZE = 1 + AesCtrWithAuthV1<Params>::SIZE;
	uint8_t version = 1;
	AesCtrWithAuthV1<Params> v1;

	// Asserts the algorithm's header version knob is 1.
	AesCtrWithAuth();
	Standalone<StringRef> serialize() const;
};

using AesCtrWithHmac = AesCtrWithAuth<AesCtrWithHmacParams>;
using AesCtrWithCmac = AesCtrWithAuth<AesCtrWithCmacParams>;

struct HeaderKeyDetails {
	BlobCipherDetails textCipherDetails;
	Optional<BlobCipherDetails> headerCipherDetails;
};

struct HeaderKeyCheckValues {
	EncryptCipherKeyCheckValue textKCV = 0;
	Optional<EncryptCipherKeyCheckValue> headerKCV;
};

struct EncryptHeaderCipherDetails {
	BlobCipherDetails textCipherDetails;
	BlobCipherDetails headerCipherDetails;
	const uint8_t* iv = nullptr;
	EncryptCipherKeyCheckValue textKCV = 0;
	Optional<EncryptCipherKeyCheckValue> headerKCV;
};

struct BlobCipherEncryptHeaderRef {
	static constexpr int MAX_SIZE = 110;

	std::variant<BlobCipherEncryptHeaderFlagsV1> flags;
	std::variant<AesCtrNoAuth, AesCtrWithHmac, AesCtrWithCmac> algoHeader;

	BlobCipherEncryptHeaderRef() = default;

	int flagsVersion() const { return int(flags.index()) + 1; }
	int algoHeaderVersion() const;
	EncryptAuthTokenMode getAuthTokenMode() const;
	EncryptCipherDomainId getTextDomainId() const;

	// These run the version and mode checks first.
	const uint8_t* getInitVector() const;
	HeaderKeyDetails getKeyDetails() const;
	HeaderKeyCheckValues getKeyCheckValues() const;
	EncryptHeaderCipherDetails getAllDetails() const;

	// The stored size; not_implemented for versions or a mode it does not know.
	static int getHeaderSize(int flagsVersion, int algoHeaderVersion, EncryptCipherMode cipherMode,
	                         EncryptAuthTokenMode authMode, EncryptAuthTokenAlgo authAlgo);

	// Writes the stored bytes into `out` (room for MAX_SIZE) and returns their count.
	int writeTo(uint8_t* out) const;
	static Standalone<StringRef> serialize(const BlobCipherEncryptHeaderRef& header);
	// Bytes beyond the header are ignored. A flags position other than 0 or an algorithm position
	// of 3 or more: internal_error; an algorithm header version other than 1: not_implemented;
	// too few bytes: serialization_failed.
	static BlobCipherEncryptHeaderRef deserialize(const uint8_t* bytes, int length,
	                                              uint64_t protocolVersion = ENCRYPT_HEADER_PROTOCOL_VERSION);
	static BlobCipherEncryptHeaderRef deserialize(StringRef bytes) { return deserialize(bytes.begin(), bytes.size()); }

private:
	void checkVersions() const;
};

void checkFlagsVersion(int flagsVersion);
void checkAlgoHeaderVersion(EncryptCipherMode cipherMode, EncryptAuthTokenMode authMode, EncryptAuthTokenAlgo authAlgo,
                            int algoHeaderVersion);
// The algorithm-header version writers put in, from the version knobs.
uint8_t getEncryptCurrentAlgoHeaderVersion(EncryptAuthTokenMode mode, EncryptAuthTokenAlgo algo);
