// The system key table: every key, prefix and key range of the system keyspace, one row each.
// SystemKeys.h declares a constant per row and SystemKeys.cpp defines them; nothing else lists them.
//
// KEY(name, literal): a key, a prefix, or a fixed value stored under a key.
// RANGE(name, begin, end): a key range; a family under a prefix ending in "/" ends at the same
// bytes with "0" in place of that "/", a special-key family at the prefix and "\xff\xff".
// Literals are split after a hex escape when a hex digit follows.
#pragma once

// clang-format off
#define QVN_SYSTEM_KEYS(KEY, RANGE) \
	/* Partitions of the key space */ \
	RANGE(normalKeys, "", "\xff") \
	RANGE(systemKeys, "\xff", "\xff\xff") \
	RANGE(nonMetadataSystemKeys, "\xff\x02", "\xff\x03") \
	RANGE(allKeys, "", "\xff\xff") \
	KEY(afterAllKeys, "\xff\xff\x00") \
	RANGE(specialKeys, "\xff\xff", "\xff\xff\xff") \
	KEY(maxUIDKey, "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff") \
	/* Shard map, data movement and storage caches */ \
	RANGE(keyServersKeys, "\xff/keyServers/", "\xff/keyServers0") \
	KEY(keyServersPrefix, "\xff/keyServers/") \
	KEY(keyServersEnd, "\xff/keyServers0") \
	RANGE(keyServersKeyServersKeys, "\xff/keyServers/\xff/keyServers/", "\xff/keyServers/\xff/keyServers0") \
	KEY(keyServersKeyServersKey, "\xff/keyServers/\xff/keyServers/") \
	RANGE(serverKeysRange, "\xff/serverKeys/", "\xff/serverKeys0") \
	KEY(serverKeysPrefix, "\xff/serverKeys/") \
	KEY(serverKeysTrue, "1") \
	KEY(serverKeysTrueEmptyRange, "3") \
	KEY(serverKeysFalse, "") \
	RANGE(dataMoveKeys, "\xff/dataMoves/", "\xff/dataMoves0") \
	KEY(checkpointPrefix, "\xff/checkpoint/") \
	RANGE(auditKeys, "\xff/audits/", "\xff/audits0") \
	KEY(auditPrefix, "\xff/audits/") \
	RANGE(auditRangesKeys, "\xff/auditRanges/", "\xff/auditRanges0") \
	KEY(auditRangesPrefix, "\xff/auditRanges/") \
	RANGE(auditServersKeys, "\xff/auditServers/", "\xff/auditServers0") \
	KEY(auditServersPrefix, "\xff/auditServers/") \
	RANGE(storageCacheKeys, "\xff/storageCache/", "\xff/storageCache0") \
	KEY(storageCachePrefix, "\xff/storageCache/") \
	RANGE(cacheServerKeys, "\xff/cacheServer/", "\xff/cacheServer0") \
	KEY(cacheServerPrefix, "\xff/cacheServer/") \
	KEY(cacheServerEnd, "\xff/cacheServer0") \
	KEY(cacheKeysPrefix, "\xff\x02/cacheKeys/") \
	KEY(cacheChangeKey, "\xff\x02/cacheChangeKey") \
	RANGE(cacheChangeKeys, "\xff\x02/cacheChangeKeys/", "\xff\x02/cacheChangeKeys0") \
	KEY(cacheChangePrefix, "\xff\x02/cacheChangeKeys/") \
	/* Servers, processes and tags */ \
	RANGE(serverListKeys, "\xff/serverList/", "\xff/serverList0") \
	KEY(serverListPrefix, "\xff/serverList/") \
	RANGE(processClassKeys, "\xff/processClass/", "\xff/processClass0") \
	KEY(processClassPrefix, "\xff/processClass/") \
	KEY(processClassChangeKey, "\xff/processClassChanges") \
	KEY(processClassVersionKey, "\xff/processClassChangesVersion") \
	KEY(processClassVersionValue, "1") \
	RANGE(workerListKeys, "\xff/worker/", "\xff/worker0") \
	KEY(workerListPrefix, "\xff/worker/") \
	RANGE(serverTagKeys, "\xff/serverTag/", "\xff/serverTag0") \
	KEY(serverTagPrefix, "\xff/serverTag/") \
	RANGE(serverTagConflictKeys, "\xff/serverTagConflict/", "\xff/serverTagConflict0") \
	KEY(serverTagConflictPrefix, "\xff/serverTagConflict/") \
	RANGE(serverTagHistoryKeys, "\xff/serverTagHistory/", "\xff/serverTagHistory0") \
	KEY(serverTagHistoryPrefix, "\xff/serverTagHistory/") \
	RANGE(tagLocalityListKeys, "\xff/tagLocalityList/", "\xff/tagLocalityList0") \
	KEY(tagLocalityListPrefix, "\xff/tagLocalityList/") \
	RANGE(datacenterReplicasKeys, "\xff\x02/datacenterReplicas/", "\xff\x02/datacenterReplicas0") \
	KEY(datacenterReplicasPrefix, "\xff\x02/datacenterReplicas/") \
	RANGE(tLogDatacentersKeys, "\xff\x02/tLogDatacenters/", "\xff\x02/tLogDatacenters0") \
	KEY(tLogDatacentersPrefix, "\xff\x02/tLogDatacenters/") \
	KEY(primaryDatacenterKey, "\xff/primaryDatacenter") \
	RANGE(tssMappingKeys, "\xff/tss/", "\xff/tss0") \
	RANGE(tssQuarantineKeys, "\xff/tssQ/", "\xff/tssQ0") \
	RANGE(tssMismatchKeys, "\xff/tssMismatch/", "\xff/tssMismatch0") \
	RANGE(serverMetadataKeys, "\xff/serverMetadata/", "\xff/serverMetadata0") \
	KEY(serverMetadataChangeKey, "\xff\x02/serverMetadataChanges") \
	KEY(coordinatorsKey, "\xff/coordinators") \
	KEY(previousCoordinatorsKey, "\xff/previousCoordinators") \
	KEY(logsKey, "\xff/logs") \
	/* Configuration, exclusions and cluster control */ \
	RANGE(configKeys, "\xff/conf/", "\xff/conf0") \
	KEY(configKeysPrefix, "\xff/conf/") \
	KEY(perpetualStorageWiggleKey, "\xff/conf/perpetual_storage_wiggle") \
	KEY(perpetualStorageWiggleLocalityKey, "\xff/conf/perpetual_storage_wiggle_locality") \
	KEY(perpetualStorageWiggleIDPrefix, "\xff/storageWiggleID/") \
	KEY(perpetualStorageWiggleStatsPrefix, "\xff/storageWiggleStats/") \
	KEY(perpetualStorageWigglePrefix, "\xff/storageWiggle/") \
	KEY(triggerDDTeamInfoPrintKey, "\xff/triggerDDTeamInfoPrint") \
	KEY(consistencyScanInfoKey, "\xff/consistencyScanInfo") \
	KEY(encryptionAtRestModeConfKey, "\xff/conf/encryption_at_rest_mode") \
	KEY(tenantModeConfKey, "\xff/conf/tenant_mode") \
	RANGE(excludedServersKeys, "\xff/conf/excluded/", "\xff/conf/excluded0") \
	KEY(excludedServersPrefix, "\xff/conf/excluded/") \
	KEY(excludedServersVersionKey, "\xff/conf/excluded") \
	RANGE(excludedLocalityKeys, "\xff/conf/excluded_locality/", "\xff/conf/excluded_locality0") \
	KEY(excludedLocalityPrefix, "\xff/conf/excluded_locality/") \
	KEY(excludedLocalityVersionKey, "\xff/conf/excluded_locality") \
	RANGE(failedServersKeys, "\xff/conf/failed/", "\xff/conf/failed0") \
	KEY(failedServersPrefix, "\xff/conf/failed/") \
	KEY(failedServersVersionKey, "\xff/conf/failed") \
	RANGE(failedLocalityKeys, "\xff/conf/failed_locality/", "\xff/conf/failed_locality0") \
	KEY(failedLocalityPrefix, "\xff/conf/failed_locality/") \
	KEY(failedLocalityVersionKey, "\xff/conf/failed_locality") \
	RANGE(globalConfigKeys, "\xff/globalConfig/k/", "\xff/globalConfig/k0") \
	KEY(globalConfigKeysPrefix, "\xff/globalConfig/k/") \
	RANGE(globalConfigHistoryKeys, "\xff/globalConfig/h/", "\xff/globalConfig/h0") \
	KEY(globalConfigHistoryPrefix, "\xff/globalConfig/h/") \
	KEY(globalConfigVersionKey, "\xff/globalConfig/v") \
	KEY(minRequiredCommitVersionKey, "\xff/minRequiredCommitVersion") \
	KEY(versionEpochKey, "\xff/versionEpoch") \
	KEY(globalKeysPrefix, "\xff/globals") \
	KEY(lastEpochEndKey, "\xff/globals/lastEpochEnd") \
	KEY(lastEpochEndPrivateKey, "\xff\xff/globals/lastEpochEnd") \
	KEY(killStorageKey, "\xff/globals/killStorage") \
	KEY(killStoragePrivateKey, "\xff\xff/globals/killStorage") \
	KEY(rebootWhenDurableKey, "\xff/globals/rebootWhenDurable") \
	KEY(rebootWhenDurablePrivateKey, "\xff\xff/globals/rebootWhenDurable") \
	KEY(primaryLocalityKey, "\xff/globals/primaryLocality") \
	KEY(primaryLocalityPrivateKey, "\xff\xff/globals/primaryLocality") \
	KEY(fastLoggingEnabledKey, "\xff/globals/fastLoggingEnabled") \
	KEY(fastLoggingEnabledPrivateKey, "\xff\xff/globals/fastLoggingEnabled") \
	KEY(constructDataKey, "\xff/globals/constructData") \
	KEY(moveKeysLockOwnerKey, "\xff/moveKeysLock/Owner") \
	KEY(moveKeysLockWriteKey, "\xff/moveKeysLock/Write") \
	KEY(dataDistributionModeKey, "\xff/dataDistributionMode") \
	KEY(healthyZoneKey, "\xff\x02/healthyZone") \
	KEY(ignoreSSFailuresZoneString, "IgnoreSSFailures") \
	KEY(rebalanceDDIgnoreKey, "\xff\x02/rebalanceDDIgnored") \
	KEY(databaseLockedKey, "\xff/dbLocked") \
	KEY(databaseLockedKeyEnd, "\xff/dbLocked\x00") \
	KEY(metadataVersionKey, "\xff/metadataVersion") \
	KEY(metadataVersionKeyEnd, "\xff/metadataVersion\x00") \
	KEY(metadataVersionRequiredValue, "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00") \
	KEY(mustContainSystemMutationsKey, "\xff/mustContainSystemMutations") \
	KEY(writeRecoveryKey, "\xff/writeRecovery") \
	KEY(writeRecoveryKeyTrue, "1") \
	KEY(snapshotEndVersionKey, "\xff/snapshotEndVersion") \
	KEY(clusterIdKey, "\xff/clusterIdKey") \
	KEY(consistencyCheckSuspendKey, "\xff\x02/ConsistencyCheck/Suspend") \
	KEY(latencyBandConfigKey, "\xff\x02/latencyBandConfig") \
	RANGE(monitorConfKeys, "\xff\x02/monitorConf/", "\xff\x02/monitorConf0") \
	RANGE(testOnlyTxnStateStoreKeys, "\xff/TESTONLYtxnStateStore/", "\xff/TESTONLYtxnStateStore0") \
	/* Backup, restore and DR */ \
	KEY(backupEnabledKey, "\xff/backupEnabled") \
	KEY(backupDataFormatKey, "\xff/backupDataFormat") \
	KEY(backupDataFormatValue, "4") \
	RANGE(backupLogKeys, "\xff\x02/blog/", "\xff\x02/blog0") \
	RANGE(applyLogKeys, "\xff\x02/alog/", "\xff\x02/alog0") \
	RANGE(logRangesRange, "\xff/logRanges/", "\xff/logRanges0") \
	KEY(destUidLookupPrefix, "\xff\x02/sharedLogRangesConfig/destUidLookup/") \
	KEY(backupLatestVersionsPrefix, "\xff\x02/sharedLogRangesConfig/backupLatestVersions/") \
	RANGE(layerStatusKeys, "\xff\x02/status/", "\xff\x02/status0") \
	RANGE(backupStatusKeys, "\xff\x02/backupstatus/", "\xff\x02/backupstatus0") \
	RANGE(restoreAgentKeys, "\xff\x02/restore-agent/", "\xff\x02/restore-agent0") \
	RANGE(backupAgentKeys, "\xff\x02/backup-agent/", "\xff\x02/backup-agent0") \
	RANGE(dbBackupAgentKeys, "\xff\x02/db-backup-agent/", "\xff\x02/db-backup-agent0") \
	RANGE(applyMutationsEndRange, "\xff/applyMutationsEnd/", "\xff/applyMutationsEnd0") \
	RANGE(applyMutationsBeginRange, "\xff/applyMutationsBegin/", "\xff/applyMutationsBegin0") \
	RANGE(applyMutationsAddPrefixRange, "\xff/applyMutationsAddPrefix/", "\xff/applyMutationsAddPrefix0") \
	RANGE(applyMutationsRemovePrefixRange, "\xff/applyMutationsRemovePrefix/", "\xff/applyMutationsRemovePrefix0") \
	RANGE(applyMutationsKeyVersionMapRange, "\xff/applyMutationsKeyVersionMap/", "\xff/applyMutationsKeyVersionMap0") \
	RANGE(applyMutationsKeyVersionCountRange, "\xff\x02/applyMutationsKeyVersionCount/", "\xff\x02/applyMutationsKeyVersionCount0") \
	RANGE(backupProgressKeys, "\xff\x02/backupProgress/", "\xff\x02/backupProgress0") \
	KEY(backupProgressPrefix, "\xff\x02/backupProgress/") \
	KEY(backupStartedKey, "\xff\x02/backupStarted") \
	KEY(backupPausedKey, "\xff\x02/backupPaused") \
	RANGE(timeKeeperMapKeys, "\xff\x02/timeKeeper/map/", "\xff\x02/timeKeeper/map0") \
	KEY(timeKeeperVersionKey, "\xff\x02/timeKeeper/version") \
	KEY(timeKeeperDisableKey, "\xff\x02/timeKeeper/disable") \
	KEY(systemAPrefix, "\xff/a/") \
	KEY(restoreRequestDoneKey, "\xff\x02/restoreRequestDone") \
	KEY(restoreRequestTriggerKey, "\xff\x02/restoreRequestTrigger") \
	RANGE(restoreRequestKeys, "\xff\x02/restoreRequests/", "\xff\x02/restoreRequests0") \
	/* Throttling, client records and metrics */ \
	RANGE(tagThrottleKeys, "\xff\x02/throttledTags/tag/", "\xff\x02/throttledTags/tag0") \
	KEY(tagThrottleKeysPrefix, "\xff\x02/throttledTags/tag/") \
	KEY(tagThrottleAutoKeysPrefix, "\xff\x02/throttledTags/tag/\x01") \
	KEY(tagThrottleSignalKey, "\xff\x02/throttledTags/signal") \
	KEY(tagThrottleAutoEnabledKey, "\xff\x02/throttledTags/autoThrottlingEnabled") \
	KEY(tagThrottleLimitKey, "\xff\x02/throttledTags/manualThrottleLimit") \
	KEY(tagThrottleCountKey, "\xff\x02/throttledTags/manualThrottleCount") \
	RANGE(tagQuotaKeys, "\xff/tagQuota/", "\xff/tagQuota0") \
	KEY(tagQuotaPrefix, "\xff/tagQuota/") \
	RANGE(clientInfoKeys, "\xff\x02/qvnClientInfo/", "\xff\x02/qvnClientInfo0") \
	KEY(metricConfChangeKey, "\x01TDMetricConfChanges\x00") \
	RANGE(metricConfKeys, "\x01TDMetricConf\x00\x01", "\x01TDMetricConf\x00\x02") \
	KEY(metricConfPrefix, "\x01TDMetricConf\x00\x01") \
	/* Change feeds, blob granules and idempotency */ \
	RANGE(changeFeedKeys, "\xff\x02/feed/", "\xff\x02/feed0") \
	KEY(changeFeedPrefix, "\xff\x02/feed/") \
	KEY(changeFeedPrivatePrefix, "\xff\xff\x02/feed/") \
	RANGE(changeFeedDurableKeys, "\xff\xff/cf/", "\xff\xff/cf0") \
	KEY(changeFeedDurablePrefix, "\xff\xff/cf/") \
	RANGE(changeFeedCacheKeys, "\xff\xff/cc/", "\xff\xff/cc0") \
	KEY(changeFeedCachePrefix, "\xff\xff/cc/") \
	RANGE(changeFeedCacheFeedKeys, "\xff\xff/ccd/", "\xff\xff/ccd0") \
	KEY(changeFeedCacheFeedPrefix, "\xff\xff/ccd/") \
	KEY(blobRangeChangeKey, "\xff\x02/blobRangeChange") \
	RANGE(blobRangeKeys, "\xff\x02/blobRange/", "\xff\x02/blobRange0") \
	RANGE(blobRangeChangeLogKeys, "\xff\x02/blobRangeLog/", "\xff\x02/blobRangeLog0") \
	KEY(blobManagerEpochKey, "\xff\x02/blobManagerEpoch") \
	KEY(blobRangeActive, "1") \
	KEY(blobRangeInactive, "") \
	RANGE(blobGranuleFileKeys, "\xff\x02/bgf/", "\xff\x02/bgf0") \
	RANGE(blobGranuleMappingKeys, "\xff\x02/bgm/", "\xff\x02/bgm0") \
	RANGE(blobGranuleLockKeys, "\xff\x02/bgl/", "\xff\x02/bgl0") \
	RANGE(blobGranuleSplitKeys, "\xff\x02/bgs/", "\xff\x02/bgs0") \
	RANGE(blobGranuleMergeKeys, "\xff\x02/bgmerge/", "\xff\x02/bgmerge0") \
	RANGE(blobGranuleMergeBoundaryKeys, "\xff\x02/bgmergebounds/", "\xff\x02/bgmergebounds0") \
	RANGE(blobGranuleHistoryKeys, "\xff\x02/bgh/", "\xff\x02/bgh0") \
	RANGE(blobGranulePurgeKeys, "\xff\x02/bgp/", "\xff\x02/bgp0") \
	RANGE(blobGranuleForcePurgedKeys, "\xff\x02/bgpforce/", "\xff\x02/bgpforce0") \
	KEY(blobGranulePurgeChangeKey, "\xff\x02/bgpChange") \
	RANGE(blobWorkerListKeys, "\xff\x02/bwList/", "\xff\x02/bwList0") \
	RANGE(blobWorkerAffinityKeys, "\xff\x02/bwa/", "\xff\x02/bwa0") \
	RANGE(blobRestoreCommandKeys, "\xff\x02/blobRestoreCommand/", "\xff\x02/blobRestoreCommand0") \
	RANGE(blobRestoreArgKeys, "\xff\x02/blobRestoreArgs/", "\xff\x02/blobRestoreArgs0") \
	KEY(blobManifestVersionKey, "\xff\x02/blobManifestVersion") \
	KEY(blobGranulesLastFlushKey, "\xff\x02/blobGranulesLastFlush") \
	RANGE(idempotencyIdKeys, "\xff\x02/idmp/", "\xff\x02/idmp0") \
	KEY(idempotencyIdsExpiredVersion, "\xff\x02/idmpExpiredVersion") \
	/* Special keys */ \
	RANGE(conflictingKeysRange, "\xff\xff/transaction/conflicting_keys/", "\xff\xff/transaction/conflicting_keys/\xff\xff") \
	KEY(conflictingKeysTrue, "1") \
	KEY(conflictingKeysFalse, "0") \
	RANGE(readConflictRangeKeysRange, "\xff\xff/transaction/read_conflict_range/", "\xff\xff/transaction/read_conflict_range/\xff\xff") \
	RANGE(writeConflictRangeKeysRange, "\xff\xff/transaction/write_conflict_range/", "\xff\xff/transaction/write_conflict_range/\xff\xff") \
	KEY(accumulativeChecksumKey, "\xff\xff/accumulativeChecksum") \
	RANGE(ddStatsRange, "\xff\xff/metrics/data_distribution_stats/", "\xff\xff/metrics/data_distribution_stats/\xff\xff") \
	KEY(configTransactionDescriptionKey, "\xff\xff/description") \
	RANGE(globalConfigKnobKeys, "\xff\xff/globalKnobs", "\xff\xff/globalKnobs\x00") \
	RANGE(configKnobKeys, "\xff\xff/knobs/", "\xff\xff/knobs0") \
	RANGE(configClassKeys, "\xff\xff/configClasses/", "\xff\xff/configClasses0")
// clang-format on
