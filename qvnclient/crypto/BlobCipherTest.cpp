// The block cipher: every header form, operation form and token mode over several lengths, checked
// against raw AES-256-CTR and an independently computed token; the tamper table; and the rule
// that nothing of the buffer changes when decryption refuses.
#include "qvnclient/crypto/BlobCipher.h"

#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"

namespace {

Reference<BlobCipherKey> makeKey(EncryptCipherDomainId domain, EncryptCipherBaseKeyId id, uint8_t seed,
                                 EncryptCipherRandomSalt salt) {
	std::vector<uint8_t> bytes(32);
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = uint8_t(seed * 31 + i);
	EncryptCipherKeyCheckValue kcv = Sha256KCV().computeKCV(bytes.data(), int(bytes.size()));
	return makeReference<BlobCipherKey>(domain, id, bytes.data(), int(bytes.size()), kcv, salt, ENCRYPT_CIPHER_NEVER,
	                                    ENCRYPT_CIPHER_NEVER);
}

std::vector<uint8_t> rawCtr(const Reference<BlobCipherKey>& key, const uint8_t* iv, const std::vector<uint8_t>& in) {
	std::vector<uint8_t> out(in.size() + 16);
	EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
	int n = 0;
	ASSERT(EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key->rawCipher(), iv) == 1);
	ASSERT(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), int(in.size())) == 1);
	EVP_CIPHER_CTX_free(ctx);
	out.resize(size_t(n));
	return out;
}

// The token, computed here from its definition: the MAC of ciphertext || header with zero token.
std::vector<uint8_t> expectedToken(int algo, const Reference<BlobCipherKey>& headerKey, const uint8_t* ciphertext,
                                   int length, const uint8_t* header, int headerLen) {
	std::vector<uint8_t> message(ciphertext, ciphertext + length);
	message.insert(message.end(), header, header + headerLen);
	uint8_t out[32];
	size_t outLen = 0;
	if (algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA)
		ASSERT(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, headerKey->rawCipher(), 32, message.data(),
		                 message.size(), out, sizeof(out), &outLen));
	else
		ASSERT(EVP_Q_mac(nullptr, "CMAC", nullptr, "AES-256-CBC", nullptr, headerKey->rawCipher(), 32, message.data(),
		                 message.size(), out, sizeof(out), &outLen));
	return std::vector<uint8_t>(out, out + outLen);
}

struct Keys {
	Reference<BlobCipherKey> text = makeKey(1, 11, 1, 1001);
	Reference<BlobCipherKey> header = makeKey(ENCRYPT_HEADER_DOMAIN_ID, 12, 2, 1002);
	uint8_t iv[16];
	Keys() {
		for (int i = 0; i < 16; ++i)
			iv[i] = uint8_t(0xA0 + i);
	}
	Optional<Reference<BlobCipherKey>> headerFor(int mode) const {
		return mode ? Optional<Reference<BlobCipherKey>>(header) : Optional<Reference<BlobCipherKey>>();
	}
};

// One encrypted block in either form: ciphertext and the header's stored bytes.
struct Sealed {
	std::vector<uint8_t> ciphertext;
	std::vector<uint8_t> header;
};

Sealed seal(const Keys& k, bool fixed, bool inPlace, int mode, int algo, const std::vector<uint8_t>& plain) {
	EncryptBlobCipherAes265Ctr enc(k.text, k.headerFor(mode), k.iv, 16, EncryptAuthTokenMode(mode),
	                               EncryptAuthTokenAlgo(algo), BlobCipherMetrics::TEST);
	Sealed s;
	Arena arena;
	if (fixed) {
		BlobCipherEncryptHeader header;
		if (inPlace) {
			s.ciphertext = plain;
			enc.encryptInplace(s.ciphertext.data(), int(s.ciphertext.size()), &header);
		} else {
			Reference<BlobCipherBuffer> out = enc.encrypt(plain.data(), int(plain.size()), &header, arena);
			ASSERT_EQ(out->getLogicalSize(), int(plain.size()));
			ASSERT_EQ(out->getAllocSize(), int(plain.size()) + 16);
			s.ciphertext.assign(out->begin(), out->begin() + out->getLogicalSize());
		}
		Standalone<StringRef> bytes = BlobCipherEncryptHeader::serialize(header);
		s.header.assign(bytes.begin(), bytes.end());
	} else {
		BlobCipherEncryptHeaderRef header;
		if (inPlace) {
			s.ciphertext = plain;
			enc.encryptInplace(s.ciphertext.data(), int(s.ciphertext.size()), &header);
		} else {
			StringRef out = enc.encrypt(plain.data(), int(plain.size()), &header, arena);
			s.ciphertext.assign(out.begin(), out.end());
		}
		Standalone<StringRef> bytes = BlobCipherEncryptHeaderRef::serialize(header);
		s.header.assign(bytes.begin(), bytes.end());
	}
	return s;
}

// Decrypts a block from its stored bytes; returns the plaintext. In place, `buffer` is the block.
std::vector<uint8_t> open(const Reference<BlobCipherKey>& text, Optional<Reference<BlobCipherKey>> header, bool fixed,
                          bool inPlace, const std::vector<uint8_t>& headerBytes, std::vector<uint8_t>& buffer) {
	Arena arena;
	if (fixed) {
		BlobCipherEncryptHeader h = BlobCipherEncryptHeader::fromBytes(headerBytes.data(), int(headerBytes.size()));
		DecryptBlobCipherAes256Ctr dec(text, header, h.iv, BlobCipherMetrics::TEST);
		if (inPlace) {
			dec.decryptInplace(buffer.data(), int(buffer.size()), h);
			return buffer;
		}
		Reference<BlobCipherBuffer> out = dec.decrypt(buffer.data(), int(buffer.size()), h, arena);
		return std::vector<uint8_t>(out->begin(), out->begin() + out->getLogicalSize());
	}
	BlobCipherEncryptHeaderRef h = BlobCipherEncryptHeaderRef::deserialize(headerBytes.data(), int(headerBytes.size()));
	// The IV as it lies, unchecked: the decryptor runs the checks.
	const uint8_t* iv = std::visit([](const auto& a) -> const uint8_t* { return a.v1.iv; }, h.algoHeader);
	DecryptBlobCipherAes256Ctr dec(text, header, iv, BlobCipherMetrics::TEST);
	if (inPlace) {
		dec.decryptInplace(buffer.data(), int(buffer.size()), h);
		return buffer;
	}
	StringRef out = dec.decrypt(buffer.data(), int(buffer.size()), h, arena);
	return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> pattern(int length) {
	std::vector<uint8_t> bytes(static_cast<size_t>(length));
	for (int i = 0; i < length; ++i)
		bytes[size_t(i)] = uint8_t(i * 13 + 5);
	return bytes;
}

struct ModeCase {
	int mode;
	int algo;
	int tokenSize;
};
const ModeCase modes[] = {{0, 0, 0}, {1, 1, 32}, {1, 2, 16}};

} // namespace

TEST_CASE("/crypto/cipher/matrix") {
	Keys k;
	for (int length : {0, 1, 15, 16, 17, 1 << 20}) {
		const std::vector<uint8_t> plain = pattern(length);
		const std::vector<uint8_t> ctr = rawCtr(k.text, k.iv, plain);
		for (bool fixed : {true, false}) {
			for (const ModeCase& m : modes) {
				Sealed arenaForm = seal(k, fixed, false, m.mode, m.algo, plain);
				Sealed inPlaceForm = seal(k, fixed, true, m.mode, m.algo, plain);
				ASSERT(arenaForm.ciphertext == ctr);
				ASSERT(inPlaceForm.ciphertext == ctr && inPlaceForm.header == arenaForm.header);

				// The header names the keys and carries the token of its definition.
				const std::vector<uint8_t>& h = arenaForm.header;
				if (fixed) {
					BlobCipherEncryptHeader fh = BlobCipherEncryptHeader::fromBytes(h.data(), int(h.size()));
					ASSERT(fh.cipherTextDetails == k.text->details());
					ASSERT(fh.cipherHeaderDetails == (m.mode ? k.header->details() : BlobCipherDetails()));
					ASSERT_EQ(fh.cipherHeaderKCV, m.mode ? k.header->getBaseCipherKCV() : 0u);
					std::vector<uint8_t> zeroed = h;
					std::memset(zeroed.data() + 80, 0, 32);
					if (m.mode) {
						std::vector<uint8_t> token =
						    expectedToken(m.algo, k.header, ctr.data(), length, zeroed.data(), 112);
						ASSERT(std::memcmp(h.data() + 80, token.data(), token.size()) == 0);
					}
					for (int i = 80 + m.tokenSize; i < 112; ++i)
						ASSERT_EQ(int(h[size_t(i)]), 0);
				} else if (m.mode) {
					std::vector<uint8_t> zeroed = h;
					std::memset(zeroed.data() + 78, 0, size_t(m.tokenSize));
					std::vector<uint8_t> token =
					    expectedToken(m.algo, k.header, ctr.data(), length, zeroed.data(), int(zeroed.size()));
					ASSERT(std::memcmp(h.data() + 78, token.data(), size_t(m.tokenSize)) == 0);
				}

				for (bool inPlace : {false, true}) {
					std::vector<uint8_t> buffer = ctr;
					ASSERT(open(k.text, k.headerFor(m.mode), fixed, inPlace, h, buffer) == plain);
				}
			}
		}
	}
	co_return Void();
}

TEST_CASE("/crypto/cipher/tamper") {
	Keys k;
	const std::vector<uint8_t> plain = pattern(17);
	// Offsets into the stored header (or ciphertext when `ciphertext`), and the error decryption
	// ends with; 0 means it decrypts.
	struct Tamper {
		bool fixed;
		bool ciphertext;
		int offset;
		int error;
		const char* what;
	};
	const Tamper table[] = {
	    {true, true, 3, error_code_encrypt_header_authtoken_mismatch, "ciphertext"},
	    {true, false, 0, error_code_encrypt_header_authtoken_mismatch, "size"},
	    {true, false, 6, error_code_encrypt_header_authtoken_mismatch, "reserved"},
	    {true, false, 9, error_code_encrypt_header_authtoken_mismatch, "text details"},
	    {true, false, 40, error_code_encrypt_header_authtoken_mismatch, "header details"},
	    {true, false, 70, error_code_encrypt_header_authtoken_mismatch, "IV"},
	    {true, false, 81, error_code_encrypt_header_authtoken_mismatch, "token"},
	    {true, false, 33, error_code_encrypt_key_check_value_mismatch, "text KCV"},
	    {true, false, 61, error_code_encrypt_key_check_value_mismatch, "header KCV"},
	    {true, false, 1, error_code_encrypt_header_metadata_mismatch, "version"},
	    {true, false, 2, error_code_encrypt_header_metadata_mismatch, "mode"},
	    {false, true, 16, error_code_encrypt_header_authtoken_mismatch, "ciphertext"},
	    {false, false, 7, error_code_encrypt_header_authtoken_mismatch, "text details"},
	    {false, false, 40, error_code_encrypt_header_authtoken_mismatch, "header details"},
	    {false, false, 63, error_code_encrypt_header_authtoken_mismatch, "IV"},
	    {false, false, 79, error_code_encrypt_header_authtoken_mismatch, "token"},
	    {false, false, 31, error_code_encrypt_key_check_value_mismatch, "text KCV"},
	    {false, false, 59, error_code_encrypt_key_check_value_mismatch, "header KCV"},
	    {false, false, 1, error_code_encrypt_header_metadata_mismatch, "mode"},
	    {false, false, 2, error_code_encrypt_header_metadata_mismatch, "auth mode"},
	};
	for (const ModeCase& m : {modes[1], modes[2]}) {
		for (const Tamper& t : table) {
			Sealed s = seal(k, t.fixed, false, m.mode, m.algo, plain);
			(t.ciphertext ? s.ciphertext : s.header)[size_t(t.offset)] ^= 0x04;
			for (bool inPlace : {false, true}) {
				std::vector<uint8_t> buffer = s.ciphertext;
				int code = errorCodeOf([&] { open(k.text, k.header, t.fixed, inPlace, s.header, buffer); });
				if (code != t.error) {
					TraceEvent(SevError, "TamperCaseFailed").detail("What", t.what).detail("Code", code);
					ASSERT_EQ(code, t.error);
				}
				// Nothing of the buffer was touched.
				ASSERT(buffer == s.ciphertext);
			}
		}
		// The unused second half of a fixed header's CMAC token field is neither covered nor read.
		if (m.algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC) {
			Sealed s = seal(k, true, false, m.mode, m.algo, plain);
			s.header[100] ^= 1;
			std::vector<uint8_t> buffer = s.ciphertext;
			ASSERT(open(k.text, k.header, true, false, s.header, buffer) == plain);
		}
	}

	// Configurable flags that disown the algorithm header they travel with: an authenticated block
	// relabelled as unauthenticated, or as the other token algorithm, is refused as metadata.
	for (const ModeCase& m : {modes[1], modes[2]}) {
		for (auto [offset, value] : {std::pair{2, 0}, std::pair{3, 3 - m.algo}}) {
			Sealed s = seal(k, false, false, m.mode, m.algo, plain);
			s.header[size_t(offset)] = uint8_t(value);
			std::vector<uint8_t> buffer = s.ciphertext;
			ASSERT_EQ(errorCodeOf([&] { open(k.text, k.header, false, true, s.header, buffer); }),
			          error_code_encrypt_header_metadata_mismatch);
			ASSERT(buffer == s.ciphertext);
		}
	}

	// Without a token a changed ciphertext byte decrypts to a changed byte at the same place.
	for (bool fixed : {true, false}) {
		Sealed s = seal(k, fixed, false, 0, 0, plain);
		s.ciphertext[5] ^= 0x10;
		std::vector<uint8_t> buffer = s.ciphertext;
		std::vector<uint8_t> out = open(k.text, {}, fixed, false, s.header, buffer);
		std::vector<uint8_t> expected = plain;
		expected[5] ^= 0x10;
		ASSERT(out == expected);
	}
	co_return Void();
}

TEST_CASE("/crypto/cipher/wrongKeys") {
	Keys k;
	const std::vector<uint8_t> plain = pattern(40);
	// Another base cipher fails its check value before any token; the same base cipher under
	// another salt passes it (the value depends on the base cipher only) and needs the identity
	// check of the details.
	Reference<BlobCipherKey> otherBase = makeKey(1, 11, 9, 1001);
	Reference<BlobCipherKey> otherSalt = makeKey(1, 11, 1, 1003);
	for (bool fixed : {true, false}) {
		for (const ModeCase& m : modes) {
			Sealed s = seal(k, fixed, false, m.mode, m.algo, plain);
			std::vector<uint8_t> buffer = s.ciphertext;
			ASSERT_EQ(errorCodeOf([&] { open(otherBase, k.headerFor(m.mode), fixed, false, s.header, buffer); }),
			          error_code_encrypt_key_check_value_mismatch);
			if (m.mode) {
				ASSERT_EQ(errorCodeOf([&] { open(k.text, otherBase, fixed, true, s.header, buffer); }),
				          error_code_encrypt_key_check_value_mismatch);
				// A decryptor without a header key cannot check a token.
				ASSERT_EQ(errorCodeOf([&] { open(k.text, {}, fixed, true, s.header, buffer); }),
				          error_code_internal_error);
				ASSERT(buffer == s.ciphertext);
			} else {
				ASSERT(open(otherSalt, {}, fixed, false, s.header, buffer) != plain);
			}
		}
	}
	BlobCipherDetails named = k.text->details();
	named.checkAgainstCipherKey(k.text);
	TraceEventCapture capture;
	ASSERT_EQ(errorCodeOf([&] { named.checkAgainstCipherKey(otherSalt); }),
	          error_code_encrypt_header_metadata_mismatch);
	ASSERT_EQ(capture.eventsOfType("EncryptionHeaderCipherMismatch").size(), size_t(1));
	co_return Void();
}

TEST_CASE("/crypto/cipher/constructionRules") {
	Keys k;
	// Mode/algorithm pairs the encryptor refuses.
	ASSERT_EQ(errorCodeOf([&] {
		          EncryptBlobCipherAes265Ctr(k.text, k.header, k.iv, 16, ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE,
		                                     ENCRYPT_HEADER_AUTH_TOKEN_ALGO_NONE, BlobCipherMetrics::TEST);
	          }),
	          error_code_internal_error);
	ASSERT_EQ(errorCodeOf([&] {
		          EncryptBlobCipherAes265Ctr(k.text, k.header, k.iv, 15, ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
		                                     BlobCipherMetrics::TEST);
	          }),
	          error_code_internal_error);
	{
		ScopedFlowKnob<bool> enabled(&FlowKnobs::ENCRYPT_HEADER_AUTH_TOKEN_ENABLED, true);
		ScopedFlowKnob<int> algo(&FlowKnobs::ENCRYPT_HEADER_AUTH_TOKEN_ALGO, 0);
		ASSERT_EQ(errorCodeOf([&] {
			          EncryptBlobCipherAes265Ctr(k.text, {}, k.iv, 16, ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
			                                     BlobCipherMetrics::TEST);
		          }),
		          error_code_internal_error);
		ASSERT_EQ(errorCodeOf([&] {
			          EncryptBlobCipherAes265Ctr(k.text, k.header, k.iv, 16, ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE,
			                                     BlobCipherMetrics::TEST);
		          }),
		          error_code_not_implemented);
		ASSERT_EQ(authTokenModeIfEnabled(ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE), ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE);
	}
	ASSERT_EQ(authTokenModeIfEnabled(ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE), ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE);

	// Random IVs differ from one encryptor to the next.
	EncryptBlobCipherAes265Ctr a(k.text, {}, ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE, BlobCipherMetrics::TEST);
	EncryptBlobCipherAes265Ctr b(k.text, {}, ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE, BlobCipherMetrics::TEST);
	ASSERT(std::memcmp(a.getIV(), b.getIV(), 16) != 0);

	// Timing counters move only when the knob asks for them.
	BlobCipherMetrics::UsageCounters& counters = BlobCipherMetrics::countersFor(BlobCipherMetrics::TEST);
	const int64_t before = counters.encryptCPUTimeNS.value();
	Arena arena;
	BlobCipherEncryptHeaderRef header;
	const std::vector<uint8_t> plain = pattern(4096);
	EncryptBlobCipherAes265Ctr(k.text, {}, k.iv, 16, ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE, BlobCipherMetrics::TEST)
	    .encrypt(plain.data(), 4096, &header, arena);
	ASSERT_EQ(counters.encryptCPUTimeNS.value(), before);
	co_return Void();
}
