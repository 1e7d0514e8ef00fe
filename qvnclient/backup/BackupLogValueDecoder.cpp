// The record-by-record part of mutation-log value decoding.
#include "qvnclient/backup/BackupLogValueDecoder.h"

#include <cerrno>
#include <cstring>

#include "flow/actor/Assert.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/trace/Trace.h"
#include "flow/util/BigEndian.h"
#include "flow/util/KeyHelpers.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

constexpr int recordHeaderSize = 12;
constexpr int tenantPrefixSize = 8;
constexpr int clusterAwareEncryption = 2;
constexpr int tenantModeRequired = 2;

const KeyRangeRef& tenantMapRange() {
	static const KeyRangeRef range("\xff/tenant/map/"_sr, "\xff/tenant/map0"_sr);
	return range;
}

uint32_t readLE32(const uint8_t* p) {
	uint32_t v;
	std::memcpy(&v, p, sizeof(v));
	return v;
}

// The tenant of an 8-byte big-endian prefix; -1 for a first byte of 0x80 or above.
int64_t tenantIdOfPrefix(StringRef prefix) {
	if (prefix[0] >= 0x80) return -1;
	return int64_t(readBigEndian<uint64_t>(prefix.begin()));
}

int64_t tenantIdOfMutation(const MutationRef& m) {
	UNSTOPPABLE_ASSERT(!(m.param1.size() > 0 && m.param1[0] == 0xff));
	if (MutationRef::isSingleKeyType(m.type) || m.type == MutationRef::ClearRange) {
		if (m.param1.size() < tenantPrefixSize) return -1;
		if (m.type == MutationRef::SetVersionstampedKey) {
			if (m.param1.size() < 4) return -1;
			const int32_t position = int32_t(readLE32(m.param1.end() - 4));
			if (position < tenantPrefixSize) return -1;
		}
		return tenantIdOfPrefix(m.param1.substr(0, tenantPrefixSize));
	}
	UNSTOPPABLE_ASSERT(m.type == MutationRef::ClearRange);
	return -1;
}

bool touchesTenantMap(const MutationRef& m) {
	const KeyRangeRef& range = tenantMapRange();
	if (MutationRef::isSingleKeyType(m.type)) return range.begin.empty() || m.param1.startsWith(range.begin);
	if (m.type == MutationRef::ClearRange) return range.begin < m.param2 && m.param1 < range.end;
	return false;
}

} // namespace

bool validTenantAccess(TenantNameMap* tenantMap, const MutationRef& m, int64_t domainId, bool provisionalProxy,
                       Version version) {
	if (m.param1.size() > 0 && m.param1[0] == 0xff) return true;
	const int64_t tenantId = m.isEncrypted() ? domainId : tenantIdOfMutation(m);
	UNSTOPPABLE_ASSERT(tenantMap != nullptr);
	if (m.isEncrypted() && isReservedEncryptDomain(tenantId)) return true;
	if (tenantMap->count(tenantId)) return true;
	UNSTOPPABLE_ASSERT(!provisionalProxy);
	TraceEvent(SevWarnAlways, "MutationLogRestoreTenantNotFound")
	    .detail("Version", version)
	    .detail("TenantId", tenantId);
	CODE_PROBE(true, "mutation log restore tenant not found");
	return false;
}

BackupLogValueDecoder::BackupLogValueDecoder(Outputs outputs, Standalone<StringRef> value, Key addPrefix,
                                             Key removePrefix, Version version, KeyRangeMap<Version>* keyVersionMap,
                                             DatabaseConfiguration config, TenantNameMap* tenantMap,
                                             bool provisionalProxy)
    : out(outputs),
      value(value),
      addPrefix(addPrefix),
      removePrefix(removePrefix),
      version(version),
      keyVersionMap(keyVersionMap),
      config(std::move(config)),
      tenantMap(tenantMap),
      provisionalProxy(provisionalProxy),
      configurable(CLIENT_KNOBS->ENABLE_CONFIGURABLE_ENCRYPTION) {
	uint64_t protocol = 0;
	if (value.size() >= 8) std::memcpy(&protocol, value.begin(), 8);
	if (value.size() < 8 || protocol <= BACKUP_LOG_VALUE_MIN_PROTOCOL) {
		TraceEvent(SevError, "DecodeBackupLogValue")
		    .detail("IncompatibleProtocolVersion", protocol)
		    .detail("ValueSize", value.size())
		    .detail("Value", value.printable());
		throw incompatible_protocol_version();
	}
	if (value.size() < 12) throw restore_missing_data();
	totalBytes = readLE32(value.begin() + 8);
	offset = 12;
	if (uint64_t(totalBytes) + 12 > uint64_t(value.size())) throw restore_missing_data();
}

bool BackupLogValueDecoder::nextEncryptedRecord() {
	while (consumed < totalBytes) {
		const uint64_t size = uint64_t(value.size());
		// Bytes from the cluster: refused whatever DISABLE_ASSERTS says.
		if (offset + recordHeaderSize > size)
			throw internalErrorForAssertion("offset + len1 + len2 <= value.size() && isValidMutationType(type)",
			                                __FILE__, __LINE__);
		const uint32_t type = readLE32(value.begin() + offset);
		len1 = readLE32(value.begin() + offset + 4);
		len2 = readLE32(value.begin() + offset + 8);
		offset += recordHeaderSize;
		if (offset + len1 + len2 > size || type >= 24)
			throw internalErrorForAssertion("offset + len1 + len2 <= value.size() && isValidMutationType(type)",
			                                __FILE__, __LINE__);
		logValue = MutationRef(MutationRef::Type(uint8_t(type)), StringRef(value.begin() + offset, int(len1)),
		                       StringRef(value.begin() + offset + len1, int(len2)));
		offset += uint64_t(len1) + len2;
		tempArena = Arena();
		encryptedCopy.reset();
		domainId = 0;

		UNSTOPPABLE_ASSERT(config.encryptionAtRestMode == 0 || logValue.isEncrypted());
		if (logValue.isEncrypted()) domainId = logValue.cipherTextDomainId();
		if (config.tenantMode == tenantModeRequired && config.encryptionAtRestMode != clusterAwareEncryption &&
		    !validTenantAccess(tenantMap, logValue, domainId, provisionalProxy, version)) {
			skipRecord();
			continue;
		}
		if (logValue.isEncrypted()) {
			encryptedCopy = logValue;
			return true;
		}
		finishRecord();
	}
	UNSTOPPABLE_ASSERT(consumed == totalBytes);
	if (offset != uint64_t(value.size())) {
		TraceEvent(SevError, "BA_DecodeBackupLogValue")
		    .detail("UnexpectedExtraDataSize", value.size())
		    .detail("Offset", offset)
		    .detail("TotalBytes", totalBytes)
		    .detail("Consumed", consumed)
		    .detail("OriginalOffset", 12);
		throw restore_corrupted_data();
	}
	return false;
}

BlobCipherEncryptHeaderRef BackupLogValueDecoder::headerRef() const {
	try {
		return BlobCipherEncryptHeaderRef::deserialize(logValue.param1);
	} catch (Error& e) {
		if (e.code() != error_code_serialization_failed) throw;
	}
	throw restore_corrupted_data();
}

BlobCipherEncryptHeader BackupLogValueDecoder::fixedHeader() const {
	if (logValue.param1.size() < BlobCipherEncryptHeader::SIZE) throw restore_corrupted_data();
	return BlobCipherEncryptHeader::fromBytes(logValue.param1.begin(), logValue.param1.size());
}

void BackupLogValueDecoder::decryptAndFinish(const TextAndHeaderCipherKeys& keys) {
	logValue = logValue.decryptMutation(keys, tempArena, BlobCipherMetrics::RESTORE);
	finishRecord();
}

bool BackupLogValueDecoder::keyFetchFailed(const Error& e) {
	TraceEvent(SevWarnAlways, "MutationLogRestoreEncryptKeyFetchFailed")
	    .detail("Version", version)
	    .detail("TenantId", domainId);
	if (e.code() != error_code_encrypt_keys_fetch_failed && e.code() != error_code_encrypt_key_not_found) return false;
	CODE_PROBE(true, "mutation log restore encrypt keys not found");
	skipRecord();
	return true;
}

void BackupLogValueDecoder::reportFailure(const Error& e, StringRef value) {
	if (e.code() == error_code_operation_cancelled) return;
	const int unixError = errno;
	TraceEvent(e.code() == error_code_restore_missing_data ? SevWarn : SevError, "BA_DecodeBackupLogValue")
	    .error(e)
	    .detail("UnixErrorCode", unixError)
	    .detail("UnixError", std::strerror(unixError))
	    .detail("ValueSize", value.size())
	    .detail("Value", value.printable());
}

void BackupLogValueDecoder::skipRecord() {
	consumed += recordHeaderSize + len1 + len2;
}

void BackupLogValueDecoder::finishRecord() {
	UNSTOPPABLE_ASSERT(!logValue.isEncrypted());
	if (config.tenantMode == tenantModeRequired && config.encryptionAtRestMode == clusterAwareEncryption &&
	    !validTenantAccess(tenantMap, logValue, domainId, provisionalProxy, version)) {
		skipRecord();
		return;
	}
	decodedParam1 = logValue.param1;
	decodedParam2 = logValue.param2;
	if (logValue.type == MutationRef::ClearRange)
		clipClear(logValue);
	else
		filterByVersion(logValue);
	skipRecord();
}

StringRef BackupLogValueDecoder::movePrefix(StringRef key) {
	if (!removePrefix.empty()) {
		// The prefix is compared, not just cut: a key outside it would land on a wrong key.
		if (!key.startsWith(removePrefix)) {
			TraceEvent(SevWarnAlways, "BA_DecodeBackupLogValueKeyOutsidePrefix")
			    .detail("Key", key.printable())
			    .detail("RemovePrefix", removePrefix.printable());
			throw restore_corrupted_data();
		}
		key = key.substr(removePrefix.size());
	}
	if (!addPrefix.empty()) key = key.withPrefix(addPrefix, tempArena);
	return key;
}

void BackupLogValueDecoder::clipClear(const MutationRef& m) {
	const KeyRangeRef clear(m.param1, m.param2);
	const Standalone<StringRef> prefixEnd =
	    removePrefix.empty() ? Standalone<StringRef>("\xff\xff"_sr) : incrementKey(removePrefix);
	for (auto r : keyVersionMap->intersectingRanges(clear)) {
		const Version rangeVersion = r.value();
		if (rangeVersion == invalidVersion || version <= rangeVersion) continue;
		const KeyRef minKey = std::min(r.end(), clear.end);
		const KeyRef begin = std::max(r.begin(), clear.begin);
		MutationRef piece(MutationRef::ClearRange, StringRef(), StringRef());
		if (minKey == prefixEnd) {
			piece.param1 = movePrefix(begin);
			piece.param2 = addPrefix.empty() ? "\xff\xff"_sr : incrementKeyInArena(tempArena, addPrefix);
		} else {
			piece.param1 = movePrefix(begin);
			piece.param2 = movePrefix(minKey);
		}
		output(piece);
	}
}

void BackupLogValueDecoder::filterByVersion(const MutationRef& m) {
	const Version rangeVersion = keyVersionMap->rangeContaining(m.param1).value();
	if (rangeVersion == invalidVersion || rangeVersion >= version) return;
	MutationRef moved = m;
	moved.param1 = movePrefix(m.param1);
	output(moved);
}

void BackupLogValueDecoder::output(const MutationRef& m) {
	if (!*out.touchesTenantMap) *out.touchesTenantMap = touchesTenantMap(m);
	out.result->push_back(*out.arena,
	                      MutationRef(*out.arena, MutationRef(MutationRef::Type(m.type), m.param1, m.param2)));
	*out.decodedBytes += m.param1.size() + m.param2.size();
	if (m.param1 == decodedParam1 && m.param2 == decodedParam2 && encryptedCopy.present())
		out.encryptedCopies->push_back(*out.arena, MutationRef(*out.arena, encryptedCopy.get()));
	else
		out.encryptedCopies->push_back(*out.arena, Optional<MutationRef>());
}
