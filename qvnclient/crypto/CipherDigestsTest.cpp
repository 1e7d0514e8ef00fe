// Digests over payload lists: published HMAC-SHA256 (RFC 4231) and AES-256 CMAC (SP 800-38B)
// vectors with the message split at every point, the token layer's refusals, and the key check
// value.
#include "qvnclient/crypto/CipherDigests.h"

#include <cstring>
#include <functional>
#include <string>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/crypto/BlobCipherKey.h"
#include "support/HexBytes.h"

namespace {

struct MacVector {
	std::vector<uint8_t> key;
	std::vector<uint8_t> message;
	const char* expected;
};

std::vector<uint8_t> bytesOf(const std::string& text) {
	return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<MacVector> hmacVectors() {
	return {
	    {std::vector<uint8_t>(20, 0x0b), bytesOf("Hi There"),
	     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
	    {bytesOf("Jefe"), bytesOf("what do ya want for nothing?"),
	     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
	    {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
	     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
	    {hexBytes("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
	     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
	    {std::vector<uint8_t>(131, 0xaa), bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"),
	     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
	    {std::vector<uint8_t>(131, 0xaa),
	     bytesOf("This is a test using a larger than block-size key and a larger than block-size data. The key "
	             "needs to be hashed before being used by the HMAC algorithm."),
	     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
	};
}

std::vector<MacVector> cmacVectors() {
	const auto key = hexBytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
	const auto m = hexBytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
	                        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
	return {
	    {key, {}, "028962f61b7bf89efc6b551f4667d983"},
	    {key, std::vector<uint8_t>(m.begin(), m.begin() + 16), "28a7023f452e8f82bd4bf28d8c37c35c"},
	    {key, std::vector<uint8_t>(m.begin(), m.begin() + 40), "aaf3d8f1de5640c232f5b169b9c911e6"},
	    {key, m, "e1992190549f6ed5696a2c056c315410"},
	};
}

// The message cut at `split`, with empty pieces around and between the two halves.
DigestPayload splitPayload(const std::vector<uint8_t>& message, size_t split) {
	static const uint8_t none = 0;
	const uint8_t* data = message.data();
	return {{&none, 0}, {data, split}, {&none, 0}, {data + split, message.size() - split}, {&none, 0}};
}

template <class Digest>
void checkEverySplit(const std::vector<MacVector>& vectors, size_t macSize) {
	for (const MacVector& v : vectors) {
		for (size_t split = 0; split <= v.message.size(); ++split) {
			Digest digest(v.key.data(), v.key.size());
			uint8_t out[32] = {};
			size_t written = digest.digest(splitPayload(v.message, split), out, unsigned(macSize));
			ASSERT_EQ(written, macSize);
			ASSERT_EQ(toHex(out, written), std::string(v.expected));
		}
		// An empty list is the empty message.
		if (v.message.empty()) {
			Digest digest(v.key.data(), v.key.size());
			uint8_t out[32] = {};
			digest.digest({}, out, unsigned(macSize));
			ASSERT_EQ(toHex(out, macSize), std::string(v.expected));
		}
	}
}

} // namespace

TEST_CASE("/crypto/digests/publishedVectorsEverySplit") {
	checkEverySplit<HmacSha256DigestGen>(hmacVectors(), 32);
	checkEverySplit<CmacAes256DigestGen>(cmacVectors(), 16);
	co_return Void();
}

TEST_CASE("/crypto/digests/authToken") {
	const MacVector hmac = hmacVectors()[0];
	const MacVector cmac = cmacVectors()[3];
	const std::vector<uint8_t> key32 = cmac.key;

	// HMAC fills the whole buffer; CMAC the first half and leaves the rest as it was.
	uint8_t out[32];
	std::memset(out, 0x5a, sizeof(out));
	generateAuthToken(splitPayload(cmac.message, 7), key32.data(), 32, out, ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
	                  32);
	ASSERT_EQ(toHex(out, 16), std::string(cmac.expected));
	for (int i = 16; i < 32; ++i)
		ASSERT_EQ(int(out[i]), 0x5a);

	std::memset(out, 0x5a, sizeof(out));
	generateAuthToken(splitPayload(hmac.message, 3), key32.data(), 32, out, ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
	                  32);
	HmacSha256DigestGen direct(key32.data(), 32);
	uint8_t expected[32];
	direct.digest({{hmac.message.data(), hmac.message.size()}}, expected, 32);
	ASSERT(std::memcmp(out, expected, 32) == 0);

	struct Refusal {
		int keyLen;
		int algo;
		unsigned outSize;
		int error;
	};
	const Refusal refusals[] = {
	    {32, 0, 32, error_code_not_implemented},
	    {32, 3, 32, error_code_internal_error},
	    {31, 1, 32, error_code_internal_error},
	    {32, 1, 16, error_code_internal_error},
	};
	for (const Refusal& r : refusals) {
		int code = errorCodeOf(
		    [&] { generateAuthToken({}, key32.data(), r.keyLen, out, EncryptAuthTokenAlgo(r.algo), r.outSize); });
		ASSERT_EQ(code, r.error);
	}
	ASSERT_EQ(errorCodeOf([&] { HmacSha256DigestGen(key32.data(), 32).digest({}, out, 16); }),
	          error_code_internal_error);
	ASSERT_EQ(errorCodeOf([&] { CmacAes256DigestGen(key32.data(), 16); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/crypto/digests/keyCheckValue") {
	Sha256KCV kcv;
	ASSERT_EQ(kcv.computeKCV(reinterpret_cast<const uint8_t*>("abc"), 3), 0xBF1678BAu);
	// One object computes any number of values, each from a fresh start.
	ASSERT_EQ(kcv.computeKCV(reinterpret_cast<const uint8_t*>("abc"), 3), 3205920954u);
	ASSERT_EQ(errorCodeOf([] { Sha256KCV::checkEqual(Reference<BlobCipherKey>(), 0); }), error_code_internal_error);
	co_return Void();
}
