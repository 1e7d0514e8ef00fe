// The encrypted form of a mutation: its header's domain and its decryption. Lives with the cipher,
// which the basic mutation type does not otherwise need.
#include <optional>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/trace/Trace.h"
#include "qvnclient/crypto/BlobCipher.h"
#include "qvnclient/keys/StoredMutationList.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/types/Mutation.h"

namespace {

// Header bytes come from a log or a file: short ones are corrupt data, whatever DISABLE_ASSERTS says.
BlobCipherEncryptHeaderRef configurableHeaderOf(const MutationRef& m) {
	try {
		return BlobCipherEncryptHeaderRef::deserialize(m.param1);
	} catch (Error& e) {
		if (e.code() != error_code_serialization_failed) throw;
	}
	TraceEvent(SevWarnAlways, "EncryptedMutationHeaderTooShort").detail("HeaderSize", m.param1.size());
	throw restore_corrupted_data();
}

BlobCipherEncryptHeader fixedHeaderOf(const MutationRef& m) {
	if (m.param1.size() < BlobCipherEncryptHeader::SIZE) {
		TraceEvent(SevWarnAlways, "EncryptedMutationHeaderTooShort").detail("HeaderSize", m.param1.size());
		throw restore_corrupted_data();
	}
	return BlobCipherEncryptHeader::fromBytes(m.param1.begin(), m.param1.size());
}

Optional<Reference<BlobCipherKey>> headerKeyOf(const TextAndHeaderCipherKeys& keys) {
	if (!keys.cipherHeaderKey.isValid()) return {};
	return keys.cipherHeaderKey;
}

} // namespace

int64_t MutationRef::cipherTextDomainId() const {
	UNSTOPPABLE_ASSERT(isEncrypted());
	if (CLIENT_KNOBS->ENABLE_CONFIGURABLE_ENCRYPTION) return configurableHeaderOf(*this).getTextDomainId();
	return fixedHeaderOf(*this).cipherTextDetails.encryptDomainId;
}

MutationRef MutationRef::decryptMutation(const TextAndHeaderCipherKeys& keys, Arena& arena,
                                         BlobCipherMetrics::UsageType usageType) const {
	UNSTOPPABLE_ASSERT(isEncrypted());
	StringRef plaintext;
	if (CLIENT_KNOBS->ENABLE_CONFIGURABLE_ENCRYPTION) {
		const BlobCipherEncryptHeaderRef header = configurableHeaderOf(*this);
		DecryptBlobCipherAes256Ctr cipher(keys.cipherTextKey, headerKeyOf(keys), header.getInitVector(), usageType);
		plaintext = cipher.decrypt(param2.begin(), param2.size(), header, arena);
	} else {
		const BlobCipherEncryptHeader header = fixedHeaderOf(*this);
		DecryptBlobCipherAes256Ctr cipher(keys.cipherTextKey, headerKeyOf(keys), header.iv, usageType);
		plaintext = cipher.decrypt(param2.begin(), param2.size(), header, arena)->toStringRef();
	}
	BinaryReader reader(plaintext.begin(), plaintext.size(),
	                    PresetVersion(ProtocolVersion(ENCRYPT_HEADER_PROTOCOL_VERSION)));
	MutationRef inner;
	readStoredMutation(reader, inner);
	// The parameters were copied into the reader's arena.
	arena.keepAlive(reader.arena());
	return inner;
}
