// Decoding one mutation-log value (all parts of one commit version, joined): framing checks, the
// records, encrypted records decrypted with keys fetched from the cluster, tenant checks, the
// key-version map's filter, range clears clipped to the ranges that still need the version, and
// keys moved from one prefix to another. The results are appended to the commit request that the
// apply path assembles. The decode waits only for keys; the cluster configuration is the caller's.
#pragma once

#include <cstdint>
#include <map>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/memory/Arena.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/Optional.h"
#include "qvnclient/config/DatabaseConfiguration.h"
#include "qvnclient/crypto/GetEncryptCipherKeys.h"
#include "qvnclient/types/KeyRangeMap.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/types/Version.h"

// The oldest mutation-log format is refused: versions must be above this one.
constexpr uint64_t BACKUP_LOG_VALUE_MIN_PROTOCOL = 0x0E7A00A200090001ULL;

using TenantNameMap = std::map<int64_t, Standalone<StringRef>>;

// Whether `m` may be applied under the tenant map: system keys always, reserved encryption
// domains for encrypted records, otherwise when the map holds the mutation's tenant.
// `domainId` is the encrypted record's domain. Traces "MutationLogRestoreTenantNotFound" on a miss.
bool validTenantAccess(TenantNameMap* tenantMap, const MutationRef& m, int64_t domainId, bool provisionalProxy,
                       Version version);

// The record-by-record state of one decode; the actor below drives it.
class BackupLogValueDecoder {
public:
	struct Outputs {
		Arena* arena;
		VectorRef<MutationRef>* result;
		VectorRef<Optional<MutationRef>>* encryptedCopies;
		int* decodedBytes;
		bool* touchesTenantMap;
	};

	// Checks the framing: incompatible_protocol_version, restore_missing_data.
	BackupLogValueDecoder(Outputs outputs, Standalone<StringRef> value, Key addPrefix, Key removePrefix,
	                      Version version, KeyRangeMap<Version>* keyVersionMap, DatabaseConfiguration config,
	                      TenantNameMap* tenantMap, bool provisionalProxy);

	// Handles plain records up to the next encrypted one (true: its keys are needed) or the end
	// (false, after the end checks).
	bool nextEncryptedRecord();
	bool configurableHeader() const { return configurable; }
	BlobCipherEncryptHeaderRef headerRef() const;
	BlobCipherEncryptHeader fixedHeader() const;
	// Decrypts the current record and finishes it.
	void decryptAndFinish(const TextAndHeaderCipherKeys& keys);
	// A failed key fetch or decryption: traced; missing keys skip the record (true), any other
	// error is the caller's to pass on (false).
	bool keyFetchFailed(const Error& e);
	// The final trace of a failed decode of `value`.
	static void reportFailure(const Error& e, StringRef value);

private:
	void finishRecord();
	void skipRecord();
	void clipClear(const MutationRef& m);
	void filterByVersion(const MutationRef& m);
	StringRef movePrefix(StringRef key);
	void output(const MutationRef& m);

	Outputs out;
	Standalone<StringRef> value;
	Key addPrefix;
	Key removePrefix;
	Version version;
	KeyRangeMap<Version>* keyVersionMap;
	DatabaseConfiguration config;
	TenantNameMap* tenantMap;
	bool provisionalProxy;
	bool configurable;

	uint64_t offset = 0;
	uint32_t totalBytes = 0;
	uint32_t consumed = 0;
	uint32_t len1 = 0;
	uint32_t len2 = 0;
	MutationRef logValue;
	StringRef decodedParam1;
	StringRef decodedParam2;
	Arena tempArena;
	Optional<MutationRef> encryptedCopy;
	int64_t domainId = 0;
};

// Decodes `value` into the outputs. `clusterInfo` serves the key fetches of encrypted records
// (usage type Restore).
template <class DBVar>
Future<Void> decodeBackupLogValue(Arena* arena, VectorRef<MutationRef>* result,
                                  VectorRef<Optional<MutationRef>>* encryptedCopies, int* decodedBytes,
                                  bool* touchesTenantMap, Standalone<StringRef> value, Key addPrefix, Key removePrefix,
                                  Version version, KeyRangeMap<Version>* keyVersionMap, DatabaseConfiguration config,
                                  Reference<DBVar> clusterInfo, TenantNameMap* tenantMap, bool provisionalProxy) {
	Optional<BackupLogValueDecoder> decoder;
	Optional<Error> err;
	try {
		decoder.emplace(BackupLogValueDecoder::Outputs{arena, result, encryptedCopies, decodedBytes, touchesTenantMap},
		                value, addPrefix, removePrefix, version, keyVersionMap, config, tenantMap, provisionalProxy);
		while (decoder.get().nextEncryptedRecord()) {
			Optional<Error> fetchError;
			try {
				Future<TextAndHeaderCipherKeys> keys =
				    decoder.get().configurableHeader()
				        ? getEncryptCipherKeys(clusterInfo, decoder.get().headerRef(), BlobCipherMetrics::RESTORE)
				        : getEncryptCipherKeys(clusterInfo, decoder.get().fixedHeader(), BlobCipherMetrics::RESTORE);
				TextAndHeaderCipherKeys fetched = co_await keys;
				decoder.get().decryptAndFinish(fetched);
			} catch (Error& e) {
				fetchError = e;
			}
			if (fetchError.present() && !decoder.get().keyFetchFailed(fetchError.get())) throw fetchError.get();
		}
	} catch (Error& e) {
		err = e;
	}
	if (err.present()) {
		BackupLogValueDecoder::reportFailure(err.get(), value);
		throw err.get();
	}
	co_return Void();
}
