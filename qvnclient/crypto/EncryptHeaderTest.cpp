// The two header forms: stored bytes of the four sizes read back by a decoder written here from
// the layout alone, round trips, sizes, and the refusals of stored bytes and inspections.
#include "qvnclient/crypto/EncryptHeader.h"

#include <cstring>
#include <string>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "support/HexBytes.h"

namespace {

const BlobCipherDetails textDetails(7, 0x1122334455667788ULL, 0x99AABBCCDDEEFF01ULL);
const BlobCipherDetails headerDetails(ENCRYPT_HEADER_DOMAIN_ID, 2, 23);
constexpr uint32_t textKCV = 0xA1B2C3D4;
constexpr uint32_t headerKCV = 0x01020304;

uint64_t le(const uint8_t* p, int n) {
	uint64_t v = 0;
	for (int i = n - 1; i >= 0; --i)
		v = v << 8 | p[i];
	return v;
}

void checkDetailsAt(const uint8_t* p, const BlobCipherDetails& d) {
	ASSERT_EQ(int64_t(le(p, 8)), d.encryptDomainId);
	ASSERT_EQ(le(p + 8, 8), d.baseCipherId);
	ASSERT_EQ(le(p + 16, 8), d.salt);
}

void fillIv(uint8_t* iv) {
	for (int i = 0; i < 16; ++i)
		iv[i] = uint8_t(0x30 + i);
}

void checkIvAt(const uint8_t* p) {
	for (int i = 0; i < 16; ++i)
		ASSERT_EQ(int(p[i]), 0x30 + i);
}

template <class Params>
BlobCipherEncryptHeaderRef authHeader() {
	BlobCipherEncryptHeaderRef h;
	h.flags = BlobCipherEncryptHeaderFlagsV1(ENCRYPT_CIPHER_MODE_AES_256_CTR, ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE,
	                                         uint8_t(Params::algo));
	AesCtrWithAuth<Params> a;
	a.v1.cipherTextDetails = textDetails;
	a.v1.cipherTextKCV = textKCV;
	a.v1.cipherHeaderDetails = headerDetails;
	a.v1.cipherHeaderKCV = headerKCV;
	fillIv(a.v1.iv);
	for (int i = 0; i < Params::authTokenSize; ++i)
		a.v1.authToken[i] = uint8_t(0xE0 + i);
	h.algoHeader = a;
	return h;
}

BlobCipherEncryptHeaderRef noAuthHeader() {
	BlobCipherEncryptHeaderRef h;
	h.flags = BlobCipherEncryptHeaderFlagsV1(ENCRYPT_CIPHER_MODE_AES_256_CTR, ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE, 0);
	AesCtrNoAuth a;
	a.v1.cipherTextDetails = textDetails;
	a.v1.cipherTextKCV = textKCV;
	fillIv(a.v1.iv);
	h.algoHeader = a;
	return h;
}

class ScopedClientKnob {
public:
	ScopedClientKnob(int ClientKnobs::*field, int value)
	    : knob(&(const_cast<ClientKnobs&>(*CLIENT_KNOBS).*field)), saved(*knob) {
		*knob = value;
	}
	~ScopedClientKnob() { *knob = saved; }

private:
	int* knob;
	int saved;
};

} // namespace

TEST_CASE("/crypto/header/configurableGoldenBytes") {
	struct Form {
		BlobCipherEncryptHeaderRef header;
		int size;
		int mode;
		int algo;
		int tokenSize;
	};
	const Form forms[] = {
	    {noAuthHeader(), 50, 0, 0, 0},
	    {authHeader<AesCtrWithHmacParams>(), 110, 1, 1, 32},
	    {authHeader<AesCtrWithCmacParams>(), 94, 1, 2, 16},
	};
	for (const Form& f : forms) {
		Standalone<StringRef> bytes = BlobCipherEncryptHeaderRef::serialize(f.header);
		const uint8_t* b = bytes.begin();
		ASSERT_EQ(bytes.size(), f.size);
		ASSERT_EQ(BlobCipherEncryptHeaderRef::getHeaderSize(1, 1, ENCRYPT_CIPHER_MODE_AES_256_CTR,
		                                                    EncryptAuthTokenMode(f.mode), EncryptAuthTokenAlgo(f.algo)),
		          f.size);
		// Flags position, the three flags, algorithm position (0, 1, 2 = algo), version.
		const int prefix[] = {0, 1, f.mode, f.algo, f.algo, 1};
		for (int i = 0; i < 6; ++i)
			ASSERT_EQ(int(b[i]), prefix[i]);
		checkDetailsAt(b + 6, textDetails);
		ASSERT_EQ(le(b + 30, 4), textKCV);
		if (f.mode == 0) {
			checkIvAt(b + 34);
		} else {
			checkDetailsAt(b + 34, headerDetails);
			ASSERT_EQ(le(b + 58, 4), headerKCV);
			checkIvAt(b + 62);
			for (int i = 0; i < f.tokenSize; ++i)
				ASSERT_EQ(int(b[78 + i]), 0xE0 + i);
		}
		// Read back: equal flags, details, check values, IV; extra bytes are ignored.
		std::string padded = bytes.toString() + "trailing";
		BlobCipherEncryptHeaderRef back = BlobCipherEncryptHeaderRef::deserialize(
		    reinterpret_cast<const uint8_t*>(padded.data()), int(padded.size()));
		ASSERT(std::get<BlobCipherEncryptHeaderFlagsV1>(back.flags) ==
		       std::get<BlobCipherEncryptHeaderFlagsV1>(f.header.flags));
		ASSERT_EQ(back.algoHeader.index(), f.header.algoHeader.index());
		ASSERT(BlobCipherEncryptHeaderRef::serialize(back) == bytes);
		HeaderKeyDetails details = back.getKeyDetails();
		ASSERT(details.textCipherDetails == textDetails);
		ASSERT_EQ(details.headerCipherDetails.present(), f.mode != 0);
		HeaderKeyCheckValues kcvs = back.getKeyCheckValues();
		ASSERT_EQ(kcvs.textKCV, textKCV);
		ASSERT_EQ(kcvs.headerKCV.present(), f.mode != 0);
		checkIvAt(back.getInitVector());
		ASSERT_EQ(back.getTextDomainId(), textDetails.encryptDomainId);

		// Refusals of stored bytes: every truncation, an unknown algorithm header version, and
		// positions outside the alternatives.
		for (int length = 0; length < f.size; ++length)
			ASSERT_EQ(errorCodeOf([&] { BlobCipherEncryptHeaderRef::deserialize(b, length); }),
			          error_code_serialization_failed);
		struct Flip {
			int offset;
			uint8_t value;
			int error;
		};
		const Flip flips[] = {
		    {5, 2, error_code_not_implemented}, {4, 3, error_code_internal_error}, {0, 1, error_code_internal_error}};
		for (const Flip& flip : flips) {
			std::string changed = bytes.toString();
			changed[flip.offset] = char(flip.value);
			ASSERT_EQ(errorCodeOf([&] {
				          BlobCipherEncryptHeaderRef::deserialize(reinterpret_cast<const uint8_t*>(changed.data()),
				                                                  int(changed.size()));
			          }),
			          flip.error);
		}
	}
	ASSERT_EQ(noAuthHeader().algoHeader.index(), size_t(0));
	ASSERT_EQ(BlobCipherEncryptHeaderFlagsV1(1, 1, 2).serialize().size(), 3);
	ASSERT_EQ(AesCtrNoAuth().serialize().size(), 45);
	ASSERT_EQ(AesCtrWithHmac().serialize().size(), 105);
	ASSERT_EQ(AesCtrWithCmac().serialize().size(), 89);
	co_return Void();
}

TEST_CASE("/crypto/header/fixedGoldenBytes") {
	BlobCipherEncryptHeader h;
	h.flags.size = 112;
	h.flags.headerVersion = 1;
	h.flags.encryptMode = 1;
	h.flags.authTokenMode = 1;
	h.flags.authTokenAlgo = 2;
	h.cipherTextDetails = textDetails;
	h.cipherTextKCV = textKCV;
	h.cipherHeaderDetails = headerDetails;
	h.cipherHeaderKCV = headerKCV;
	fillIv(h.iv);
	for (int i = 0; i < 16; ++i)
		h.authToken[i] = uint8_t(0xE0 + i);

	Standalone<StringRef> bytes = BlobCipherEncryptHeader::serialize(h);
	const uint8_t* b = bytes.begin();
	ASSERT_EQ(bytes.size(), 112);
	ASSERT_EQ(toHex(b, 8), std::string("7001010102000000"));
	checkDetailsAt(b + 8, textDetails);
	ASSERT_EQ(le(b + 32, 4), textKCV);
	checkDetailsAt(b + 36, headerDetails);
	ASSERT_EQ(le(b + 60, 4), headerKCV);
	checkIvAt(b + 64);
	for (int i = 0; i < 16; ++i)
		ASSERT_EQ(int(b[80 + i]), 0xE0 + i);
	for (int i = 96; i < 112; ++i)
		ASSERT_EQ(int(b[i]), 0);

	BlobCipherEncryptHeader back = BlobCipherEncryptHeader::deserialize(bytes);
	ASSERT(BlobCipherEncryptHeader::serialize(back) == bytes);
	ASSERT(back.cipherHeaderDetails == headerDetails);
	for (int length = 0; length < 112; ++length)
		ASSERT_EQ(errorCodeOf([&] { BlobCipherEncryptHeader::fromBytes(b, length); }), error_code_serialization_failed);
	// A header never filled stores nothing.
	ASSERT_EQ(BlobCipherEncryptHeader::serialize(BlobCipherEncryptHeader()).size(), 0);
	co_return Void();
}

TEST_CASE("/crypto/header/sizesAndInspection") {
	struct SizeCase {
		int flagsVersion, algoVersion, cipherMode, mode, algo;
		int expected; // an error code when negative
	};
	const SizeCase cases[] = {
	    {1, 1, 1, 0, 0, 50},
	    {1, 1, 1, 1, 1, 110},
	    {1, 1, 1, 1, 2, 94},
	    {2, 1, 1, 0, 0, -error_code_not_implemented},
	    {1, 2, 1, 0, 0, -error_code_not_implemented},
	    {1, 1, 0, 0, 0, -error_code_not_implemented},
	    {1, 1, 1, 1, 0, -error_code_internal_error},
	};
	for (const SizeCase& c : cases) {
		int size = 0;
		int code = errorCodeOf([&] {
			size = BlobCipherEncryptHeaderRef::getHeaderSize(
			    c.flagsVersion, c.algoVersion, EncryptCipherMode(c.cipherMode), EncryptAuthTokenMode(c.mode),
			    EncryptAuthTokenAlgo(c.algo));
		});
		if (c.expected < 0)
			ASSERT_EQ(code, -c.expected);
		else
			ASSERT_EQ(size, c.expected);
	}

	// Inspections check the versions the process supports and the cipher mode.
	const BlobCipherEncryptHeaderRef h = authHeader<AesCtrWithHmacParams>();
	{
		ScopedClientKnob flags(&ClientKnobs::ENCRYPT_HEADER_FLAGS_VERSION, 0);
		ASSERT_EQ(errorCodeOf([&] { h.getKeyDetails(); }), error_code_not_implemented);
		ASSERT_EQ(errorCodeOf([&] { h.getInitVector(); }), error_code_not_implemented);
	}
	{
		ScopedClientKnob algo(&ClientKnobs::ENCRYPT_HEADER_AES_CTR_HMAC_SHA_AUTH_VERSION, 0);
		ASSERT_EQ(errorCodeOf([&] { h.getKeyCheckValues(); }), error_code_not_implemented);
	}
	BlobCipherEncryptHeaderRef badMode = h;
	std::get<BlobCipherEncryptHeaderFlagsV1>(badMode.flags).encryptMode = 2;
	ASSERT_EQ(errorCodeOf([&] { badMode.getAllDetails(); }), error_code_not_implemented);
	BlobCipherEncryptHeaderRef badAlgo = h;
	std::get<BlobCipherEncryptHeaderFlagsV1>(badAlgo.flags).authTokenAlgo = 0;
	ASSERT_EQ(errorCodeOf([&] { badAlgo.getAllDetails(); }), error_code_not_implemented);
	BlobCipherEncryptHeaderRef badAuthMode = h;
	std::get<BlobCipherEncryptHeaderFlagsV1>(badAuthMode.flags).authTokenMode = 2;
	ASSERT_EQ(errorCodeOf([&] { badAuthMode.getAllDetails(); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/crypto/header/mutatedBytes") {
	// Stored bytes with random changes and lengths: the readers succeed or refuse with a known
	// error, never crash.
	const Standalone<StringRef> golden[] = {BlobCipherEncryptHeaderRef::serialize(noAuthHeader()),
	                                        BlobCipherEncryptHeaderRef::serialize(authHeader<AesCtrWithHmacParams>()),
	                                        BlobCipherEncryptHeaderRef::serialize(authHeader<AesCtrWithCmacParams>())};
	for (int round = 0; round < 3000; ++round) {
		std::string bytes = golden[round % 3].toString();
		const int changes = deterministicRandom()->uniformInt(1, 4);
		for (int c = 0; c < changes; ++c)
			bytes[size_t(deterministicRandom()->uniformInt(0, int(bytes.size())))] =
			    char(deterministicRandom()->uniformInt(0, 256));
		bytes.resize(size_t(deterministicRandom()->uniformInt(0, int(bytes.size()) + 1)));
		const int code = errorCodeOf([&] {
			BlobCipherEncryptHeaderRef h = BlobCipherEncryptHeaderRef::deserialize(
			    reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
			h.getAllDetails();
		});
		ASSERT(code == 0 || code == error_code_serialization_failed || code == error_code_not_implemented ||
		       code == error_code_internal_error);
	}
	co_return Void();
}
