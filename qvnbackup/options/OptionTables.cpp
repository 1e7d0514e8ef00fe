// The option tables, one row per spelling, in the order the scanner tries them. Runs that many
// tables share are written once as macros; TLS rows always come last.
#include "qvnbackup/options/OptionTables.h"

// clang-format off
#define ROWS_LOG \
	{ OPT_LOG, "--log", 0 }, { OPT_LOGDIR, "--logdir", 1 }, { OPT_TRACE_FORMAT, "--trace-format", 1 }, \
	{ OPT_LOGGROUP, "--loggroup", 1 }
#define ROWS_MEM { OPT_MEMORY, "-m", 1 }, { OPT_MEMORY, "--memory", 1 }, { OPT_MEMORY_VSIZE, "--memory-vsize", 1 }
#define ROWS_HELP { OPT_HELP, "-?", 0 }, { OPT_HELP, "-h", 0 }, { OPT_HELP, "--help", 0 }, { OPT_DEV_HELP, "--dev-help", 0 }
#define ROWS_TLS \
	{ OPT_TLS_PLUGIN, "--tls-plugin", 1 }, { OPT_TLS_CERTIFICATE_FILE, "--tls-certificate-file", 1 }, \
	{ OPT_TLS_KEY_FILE, "--tls-key-file", 1 }, { OPT_TLS_VERIFY_PEERS, "--tls-verify-peers", 1 }, \
	{ OPT_TLS_PASSWORD, "--tls-password", 1 }, { OPT_TLS_CA_FILE, "--tls-ca-file", 1 }
#define ROWS_CLUSTER { OPT_CLUSTER_FILE, "-C", 1 }, { OPT_CLUSTER_FILE, "--cluster-file", 1 }
#define ROWS_QUIET { OPT_QUIET, "-q", 0 }, { OPT_QUIET, "--quiet", 0 }
#define ROWS_TAG { OPT_TAGNAME, "-t", 1 }, { OPT_TAGNAME, "--tagname", 1 }
#define ROWS_DEST { OPT_DESTCONTAINER, "-d", 1 }, { OPT_DESTCONTAINER, "--destcontainer", 1 }
#define ROWS_KNOB { OPT_KNOB, "--knob-", 1 }
#define ROWS_CRASH { OPT_CRASH, "--crash", 0 }
#define ROWS_BLOB { OPT_BLOB_CREDENTIALS, "--blob-credentials", 1 }
#define ROWS_PROXY { OPT_PROXY, "--proxy", 1 }
#define ROWS_DR_CLUSTERS \
	{ OPT_SOURCE, "-s", 1 }, { OPT_SOURCE, "--source", 1 }, { OPT_DESTINATION, "-d", 1 }, \
	{ OPT_DESTINATION, "--destination", 1 }
#define ROWS_AGENT_COMMON \
	ROWS_KNOB, { OPT_VERSION, "--version", 0 }, { OPT_VERSION, "-v", 0 }, { OPT_BUILD_FLAGS, "--build-flags", 0 }, \
	ROWS_QUIET, ROWS_LOG, ROWS_CRASH, { OPT_LOCALITY, "--locality-", 1 }, ROWS_MEM, ROWS_HELP
// clang-format on

namespace {

// Help without "--dev-help": an unrecognised command word is no place for developer help.
constexpr OptionRow fallbackRows[] = {
    {OPT_VERSION, "-v", 0}, {OPT_VERSION, "--version", 0}, {OPT_BUILD_FLAGS, "--build-flags", 0},
    {OPT_HELP, "-?", 0},    {OPT_HELP, "-h", 0},           {OPT_HELP, "--help", 0},
};

constexpr OptionRow backupAgentRows[] = {ROWS_CLUSTER, ROWS_AGENT_COMMON, ROWS_BLOB, ROWS_PROXY, ROWS_TLS};

constexpr OptionRow drAgentRows[] = {ROWS_DR_CLUSTERS, ROWS_AGENT_COMMON, ROWS_TLS};

constexpr OptionRow backupStartRows[] = {
    ROWS_CLUSTER,
    {OPT_WAITFORDONE, "-w", 0},
    {OPT_WAITFORDONE, "--waitfordone", 0},
    {OPT_NO_STOP_WHEN_DONE, "-z", 0},
    {OPT_NO_STOP_WHEN_DONE, "--no-stop-when-done", 0},
    ROWS_DEST,
    ROWS_PROXY,
    {OPT_PARTITIONED_LOG_EXPERIMENTAL, "--partitioned-log-experimental", 0},
    {OPT_SNAPSHOT_INTERVAL, "-s", 1},
    {OPT_SNAPSHOT_INTERVAL, "--snapshot-interval", 1},
    {OPT_INITIAL_SNAPSHOT_INTERVAL, "--initial-snapshot-interval", 1},
    ROWS_TAG,
    {OPT_KEYS, "-k", 1},
    {OPT_KEYS_FILE, "--keys-file", 1},
    {OPT_KEYS, "--keys", 1},
    {OPT_DRYRUN, "-n", 0},
    {OPT_DRYRUN, "--dryrun", 0},
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_KNOB,
    ROWS_BLOB,
    {OPT_INCREMENTAL, "--incremental", 0},
    {OPT_ENCRYPTION_KEY_FILE, "--encryption-key-file", 1},
    {OPT_ENCRYPT_FILES, "--encrypt-files", 1},
    ROWS_TLS,
};

constexpr OptionRow backupModifyRows[] = {
    {OPT_LOG, "--log", 0},
    {OPT_LOGDIR, "--logdir", 1},
    {OPT_LOGGROUP, "--loggroup", 1},
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_BLOB,
    ROWS_KNOB,
    ROWS_CLUSTER,
    ROWS_TAG,
    {OPT_VERIFY_UID, "--verify-uid", 1},
    ROWS_DEST,
    ROWS_PROXY,
    {OPT_SNAPSHOT_INTERVAL, "-s", 1},
    {OPT_SNAPSHOT_INTERVAL, "--snapshot-interval", 1},
    {OPT_ACTIVE_SNAPSHOT_INTERVAL, "--active-snapshot-interval", 1},
    ROWS_TLS,
};

constexpr OptionRow backupStatusRows[] = {
    ROWS_CLUSTER,
    {OPT_ERRORLIMIT, "-e", 1},
    {OPT_ERRORLIMIT, "--errorlimit", 1},
    ROWS_TAG,
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    {OPT_JSON, "--json", 0},
    ROWS_KNOB,
    ROWS_TLS,
};

constexpr OptionRow backupAbortRows[] = {ROWS_CLUSTER, ROWS_TAG,  ROWS_LOG,  ROWS_QUIET, ROWS_CRASH,
                                         ROWS_MEM,     ROWS_HELP, ROWS_KNOB, ROWS_TLS};

constexpr OptionRow backupWaitRows[] = {
    ROWS_CLUSTER,
    ROWS_TAG,
    {OPT_NO_STOP_WHEN_DONE, "-z", 0},
    {OPT_NO_STOP_WHEN_DONE, "--no-stop-when-done", 0},
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_KNOB,
    ROWS_TLS,
};

constexpr OptionRow backupDiscontinueRows[] = {
    ROWS_CLUSTER,
    ROWS_TAG,
    {OPT_WAITFORDONE, "-w", 0},
    {OPT_WAITFORDONE, "--waitfordone", 0},
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_KNOB,
    ROWS_TLS,
};

constexpr OptionRow backupPauseResumeRows[] = {ROWS_CLUSTER, ROWS_LOG,  ROWS_QUIET, ROWS_CRASH,
                                               ROWS_MEM,     ROWS_HELP, ROWS_KNOB,  ROWS_TLS};

constexpr OptionRow backupExpireRows[] = {
    ROWS_CLUSTER,
    ROWS_DEST,
    ROWS_PROXY,
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_BLOB,
    ROWS_KNOB,
    {OPT_FORCE, "-f", 0},
    {OPT_FORCE, "--force", 0},
    {OPT_RESTORABLE_AFTER_VERSION, "--restorable-after-version", 1},
    {OPT_RESTORABLE_AFTER_TIMESTAMP, "--restorable-after-timestamp", 1},
    {OPT_EXPIRE_BEFORE_VERSION, "--expire-before-version", 1},
    {OPT_EXPIRE_BEFORE_TIMESTAMP, "--expire-before-timestamp", 1},
    {OPT_MIN_RESTORABLE_DAYS, "--min-restorable-days", 1},
    {OPT_DELETE_BEFORE_DAYS, "--delete-before-days", 1},
    ROWS_TLS,
};

constexpr OptionRow backupDeleteRows[] = {ROWS_DEST, ROWS_PROXY, ROWS_LOG,  ROWS_QUIET, ROWS_CRASH,
                                          ROWS_MEM,  ROWS_HELP,  ROWS_BLOB, ROWS_KNOB,  ROWS_TLS};

constexpr OptionRow backupDescribeRows[] = {
    ROWS_CLUSTER,
    ROWS_DEST,
    ROWS_PROXY,
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_BLOB,
    ROWS_KNOB,
    {OPT_DEEP, "--deep", 0},
    {OPT_VERSION_TIMESTAMPS, "--version-timestamps", 0},
    {OPT_JSON, "--json", 0},
    ROWS_TLS,
};

constexpr OptionRow backupListRows[] = {
    {OPT_BASE_URL, "-b", 1},
    {OPT_BASE_URL, "--base-url", 1},
    ROWS_PROXY,
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_BLOB,
    ROWS_KNOB,
    ROWS_TLS,
};

constexpr OptionRow backupQueryRows[] = {
    {OPT_RESTORE_TIMESTAMP, "--query-restore-timestamp", 1},
    ROWS_DEST,
    ROWS_PROXY,
    {OPT_RESTORE_VERSION, "-qrv", 1},
    {OPT_RESTORE_VERSION, "--query-restore-version", 1},
    {OPT_QUERY_RESTORE_SNAPSHOT_VERSION, "--query-restore-snapshot-version", 1},
    {OPT_QUERY_KEYS, "-k", 1},
    {OPT_QUERY_KEYS, "--keys", 1},
    ROWS_LOG,
    ROWS_QUIET,
    {OPT_VERSION, "-v", 0},
    {OPT_VERSION, "--version", 0},
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_BLOB,
    ROWS_KNOB,
    ROWS_TLS,
};

constexpr OptionRow backupDumpRows[] = {
    ROWS_CLUSTER,
    ROWS_DEST,
    ROWS_PROXY,
    {OPT_LOG, "--log", 0},
    {OPT_LOGDIR, "--logdir", 1},
    {OPT_LOGGROUP, "--loggroup", 1},
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_BLOB,
    ROWS_KNOB,
    {OPT_BEGIN, "--begin", 1},
    {OPT_END, "--end", 1},
    ROWS_TLS,
};

constexpr OptionRow backupCleanupRows[] = {
    ROWS_CLUSTER,
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_KNOB,
    {OPT_DELETE_DATA, "--delete-data", 0},
    {OPT_MIN_CLEANUP_SECONDS, "--min-cleanup-seconds", 1},
    ROWS_TLS,
};

constexpr OptionRow backupTagsRows[] = {ROWS_CLUSTER, ROWS_LOG, ROWS_QUIET, ROWS_TLS};

constexpr OptionRow restoreRows[] = {
    {OPT_DEST_CLUSTER_FILE, "--dest-cluster-file", 1},
    {OPT_ORIG_CLUSTER_FILE, "--orig-cluster-file", 1},
    {OPT_RESTORE_TIMESTAMP, "--timestamp", 1},
    ROWS_KNOB,
    {OPT_RESTORE_CONTAINER, "-r", 1},
    ROWS_PROXY,
    {OPT_ADD_PREFIX, "--add-prefix", 1},
    {OPT_REMOVE_PREFIX, "--remove-prefix", 1},
    ROWS_TAG,
    {OPT_KEYS, "-k", 1},
    {OPT_KEYS_FILE, "--keys-file", 1},
    {OPT_KEYS, "--keys", 1},
    {OPT_WAITFORDONE, "-w", 0},
    {OPT_WAITFORDONE, "--waitfordone", 0},
    {OPT_USER_DATA, "--user-data", 0},
    {OPT_SYSTEM_METADATA, "--system-metadata", 0},
    {OPT_RESTORE_VERSION, "--version", 1},
    {OPT_RESTORE_VERSION, "-v", 1},
    ROWS_LOG,
    ROWS_QUIET,
    {OPT_DRYRUN, "-n", 0},
    {OPT_DRYRUN, "--dryrun", 0},
    {OPT_FORCE, "-f", 0},
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_BLOB,
    {OPT_INCREMENTAL, "--incremental", 0},
    {OPT_BEGIN_VERSION, "--begin-version", 1},
    {OPT_INCONSISTENT_SNAPSHOT_ONLY, "--inconsistent-snapshot-only", 0},
    {OPT_ENCRYPTION_KEY_FILE, "--encryption-key-file", 1},
    ROWS_TLS,
};

constexpr OptionRow drStartRows[] = {
    ROWS_DR_CLUSTERS,
    ROWS_TAG,
    {OPT_KEYS, "-k", 1},
    {OPT_KEYS_FILE, "--keys-file", 1},
    {OPT_KEYS, "--keys", 1},
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_KNOB,
    ROWS_TLS,
};

constexpr OptionRow drStatusRows[] = {
    ROWS_DR_CLUSTERS,
    {OPT_ERRORLIMIT, "-e", 1},
    {OPT_ERRORLIMIT, "--errorlimit", 1},
    ROWS_TAG,
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_KNOB,
    ROWS_TLS,
};

constexpr OptionRow drSwitchRows[] = {
    ROWS_DR_CLUSTERS, ROWS_TAG, ROWS_LOG,  ROWS_QUIET, {OPT_FORCE, "-f", 0},
    ROWS_CRASH,       ROWS_MEM, ROWS_HELP, ROWS_KNOB,  ROWS_TLS,
};

constexpr OptionRow drAbortRows[] = {
    ROWS_DR_CLUSTERS,
    {OPT_CLEANUP, "--cleanup", 0},
    {OPT_DSTONLY, "--dstonly", 0},
    ROWS_TAG,
    ROWS_LOG,
    ROWS_QUIET,
    ROWS_CRASH,
    ROWS_MEM,
    ROWS_HELP,
    ROWS_KNOB,
    ROWS_TLS,
};

constexpr OptionRow drPauseResumeRows[] = {ROWS_DR_CLUSTERS, ROWS_LOG,  ROWS_QUIET, ROWS_CRASH,
                                           ROWS_MEM,         ROWS_HELP, ROWS_KNOB,  ROWS_TLS};

} // namespace

namespace optionTables {
const OptionTable fallback{fallbackRows};
const OptionTable backupAgent{backupAgentRows};
const OptionTable drAgent{drAgentRows};
const OptionTable backupStart{backupStartRows};
const OptionTable backupModify{backupModifyRows};
const OptionTable backupStatus{backupStatusRows};
const OptionTable backupAbort{backupAbortRows};
const OptionTable backupWait{backupWaitRows};
const OptionTable backupDiscontinue{backupDiscontinueRows};
const OptionTable backupPauseResume{backupPauseResumeRows};
const OptionTable backupExpire{backupExpireRows};
const OptionTable backupDelete{backupDeleteRows};
const OptionTable backupDescribe{backupDescribeRows};
const OptionTable backupList{backupListRows};
const OptionTable backupQuery{backupQueryRows};
const OptionTable backupDump{backupDumpRows};
const OptionTable backupCleanup{backupCleanupRows};
const OptionTable backupTags{backupTagsRows};
const OptionTable restore{restoreRows};
const OptionTable drStart{drStartRows};
const OptionTable drStatus{drStatusRows};
const OptionTable drSwitch{drSwitchRows};
const OptionTable drAbort{drAbortRows};
const OptionTable drPauseResume{drPauseResumeRows};
} // namespace optionTables

OptionTable backupCommandTable(BackupCommand command) {
	using namespace optionTables;
	switch (command) {
	case BackupCommand::START:
		return backupStart;
	case BackupCommand::MODIFY:
		return backupModify;
	case BackupCommand::STATUS:
		return backupStatus;
	case BackupCommand::ABORT:
		return backupAbort;
	case BackupCommand::WAIT:
		return backupWait;
	case BackupCommand::DISCONTINUE:
		return backupDiscontinue;
	case BackupCommand::PAUSE:
	case BackupCommand::RESUME:
		return backupPauseResume;
	case BackupCommand::EXPIRE:
		return backupExpire;
	case BackupCommand::DELETE:
		return backupDelete;
	case BackupCommand::DESCRIBE:
		return backupDescribe;
	case BackupCommand::LIST:
		return backupList;
	case BackupCommand::QUERY:
		return backupQuery;
	case BackupCommand::DUMP:
		return backupDump;
	case BackupCommand::CLEANUP:
		return backupCleanup;
	case BackupCommand::TAGS:
		return backupTags;
	case BackupCommand::UNKNOWN:
		break;
	}
	return fallback;
}

OptionTable drCommandTable(DrCommand command) {
	using namespace optionTables;
	switch (command) {
	case DrCommand::START:
		return drStart;
	case DrCommand::STATUS:
		return drStatus;
	case DrCommand::SWITCH:
		return drSwitch;
	case DrCommand::ABORT:
		return drAbort;
	case DrCommand::PAUSE:
	case DrCommand::RESUME:
		return drPauseResume;
	case DrCommand::UNKNOWN:
		break;
	}
	return fallback;
}
