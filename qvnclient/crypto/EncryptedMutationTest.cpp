// Encrypted mutations: round trips through both header forms, the domain named by the header,
// and refusals of short headers and tampered ciphertext.
#include <string>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/crypto/BlobCipher.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/types/Mutation.h"

namespace {

Reference<BlobCipherKey> makeKey(int64_t domain, uint8_t seed) {
	std::string bytes(32, char(seed));
	const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
	return makeReference<BlobCipherKey>(domain, 7, p, 32, Sha256KCV().computeKCV(p, 32), 1000 + seed,
	                                    ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER);
}

class ScopedConfigurable {
public:
	explicit ScopedConfigurable(bool on)
	    : knob(&const_cast<ClientKnobs&>(*CLIENT_KNOBS).ENABLE_CONFIGURABLE_ENCRYPTION) {
		saved = *knob;
		*knob = on;
	}
	~ScopedConfigurable() { *knob = saved; }

private:
	bool* knob;
	bool saved;
};

// The inner mutation's binary form encrypted into an Encrypted mutation, header in the form the
// knob selects.
MutationRef encryptMutation(const MutationRef& inner, const TextAndHeaderCipherKeys& keys, EncryptAuthTokenMode mode,
                            Arena& arena) {
	BinaryWriter writer(PresetVersion(ProtocolVersion(ENCRYPT_HEADER_PROTOCOL_VERSION)));
	writer << inner;
	const uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
	EncryptBlobCipherAes265Ctr cipher(
	    keys.cipherTextKey, keys.cipherHeaderKey, iv, 16, mode,
	    mode ? ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA : ENCRYPT_HEADER_AUTH_TOKEN_ALGO_NONE, BlobCipherMetrics::TEST);
	if (CLIENT_KNOBS->ENABLE_CONFIGURABLE_ENCRYPTION) {
		BlobCipherEncryptHeaderRef header;
		StringRef ciphertext = cipher.encrypt(writer.getData(), writer.getLength(), &header, arena);
		StringRef headerBytes(arena, BlobCipherEncryptHeaderRef::serialize(header));
		return MutationRef(MutationRef::Encrypted, headerBytes, ciphertext);
	}
	BlobCipherEncryptHeader header;
	Reference<BlobCipherBuffer> ciphertext = cipher.encrypt(writer.getData(), writer.getLength(), &header, arena);
	StringRef headerBytes(arena, BlobCipherEncryptHeader::serialize(header));
	return MutationRef(MutationRef::Encrypted, headerBytes, ciphertext->toStringRef());
}

} // namespace

TEST_CASE("/crypto/mutation/roundTrips") {
	TextAndHeaderCipherKeys keys{makeKey(41, 1), makeKey(ENCRYPT_HEADER_DOMAIN_ID, 2)};
	const std::string key = "key", value = "value";
	const MutationRef inners[] = {
	    MutationRef(MutationRef::SetValue, StringRef(key), StringRef(value)),
	    MutationRef(MutationRef::ClearRange, StringRef(key), StringRef(value)),
	};
	for (bool configurable : {true, false}) {
		ScopedConfigurable knob(configurable);
		for (EncryptAuthTokenMode mode : {ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE, ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE}) {
			for (const MutationRef& inner : inners) {
				Arena arena;
				MutationRef encrypted = encryptMutation(inner, keys, mode, arena);
				ASSERT(encrypted.isEncrypted() && !inner.isEncrypted());
				ASSERT_EQ(encrypted.cipherTextDomainId(), int64_t(41));
				MutationRef back = encrypted.decryptMutation(keys, arena, BlobCipherMetrics::RESTORE);
				ASSERT(back == inner && !back.corrupted);

				// A header cut short is corrupt data; a changed ciphertext fails the token.
				MutationRef shortHeader = encrypted;
				shortHeader.param1 = encrypted.param1.substr(0, encrypted.param1.size() - 1);
				ASSERT_EQ(errorCodeOf([&] { shortHeader.cipherTextDomainId(); }), error_code_restore_corrupted_data);
				ASSERT_EQ(errorCodeOf([&] { shortHeader.decryptMutation(keys, arena, BlobCipherMetrics::RESTORE); }),
				          error_code_restore_corrupted_data);
				if (mode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE) {
					std::string changed = encrypted.param2.toString();
					changed[0] ^= 1;
					MutationRef tampered = encrypted;
					tampered.param2 = StringRef(arena, changed);
					ASSERT_EQ(errorCodeOf([&] { tampered.decryptMutation(keys, arena, BlobCipherMetrics::RESTORE); }),
					          error_code_encrypt_header_authtoken_mismatch);
				}
			}
		}
	}
	co_return Void();
}
