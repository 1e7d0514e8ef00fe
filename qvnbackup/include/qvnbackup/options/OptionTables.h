// The option vocabulary of the six programs: the ids every table shares, the rows of each table
// (texts as typed, with their dashes) and which table a program kind and command word scan with.
#pragma once

#include <cstdint>
#include <span>

#include "qvnbackup/options/ProgramKind.h"

enum OptionId : int32_t {
	OPT_DESTCONTAINER = 0,
	OPT_SNAPSHOT_INTERVAL = 1,
	OPT_INITIAL_SNAPSHOT_INTERVAL = 2,
	OPT_ERRORLIMIT = 3,
	OPT_NO_STOP_WHEN_DONE = 4,
	OPT_EXPIRE_BEFORE_VERSION = 5,
	OPT_EXPIRE_BEFORE_TIMESTAMP = 6,
	OPT_DELETE_BEFORE_DAYS = 7,
	OPT_RESTORABLE_AFTER_VERSION = 8,
	OPT_RESTORABLE_AFTER_TIMESTAMP = 9,
	OPT_MIN_RESTORABLE_DAYS = 10,
	OPT_BASE_URL = 11,
	OPT_BLOB_CREDENTIALS = 12,
	OPT_DEEP = 13,
	OPT_VERSION_TIMESTAMPS = 14,
	OPT_BEGIN = 15,
	OPT_END = 16,
	OPT_JSON = 17,
	OPT_DELETE_DATA = 18,
	OPT_MIN_CLEANUP_SECONDS = 19,
	OPT_PARTITIONED_LOG_EXPERIMENTAL = 20,
	OPT_ENCRYPT_FILES = 21,
	OPT_PROXY = 22,
	OPT_TAGNAME = 23,
	OPT_KEYS = 24,
	OPT_KEYS_FILE = 25,
	OPT_WAITFORDONE = 26,
	OPT_QUERY_KEYS = 27,
	OPT_INCREMENTAL = 28,
	OPT_ENCRYPTION_KEY_FILE = 29,
	OPT_ACTIVE_SNAPSHOT_INTERVAL = 30,
	OPT_VERIFY_UID = 31,
	OPT_RESTORE_CONTAINER = 32,
	OPT_RESTORE_VERSION = 33,
	OPT_QUERY_RESTORE_SNAPSHOT_VERSION = 34,
	OPT_RESTORE_TIMESTAMP = 35,
	OPT_ADD_PREFIX = 36,
	OPT_REMOVE_PREFIX = 37,
	OPT_DEST_CLUSTER_FILE = 38,
	OPT_ORIG_CLUSTER_FILE = 39,
	OPT_BEGIN_VERSION = 40,
	OPT_INCONSISTENT_SNAPSHOT_ONLY = 41,
	OPT_USER_DATA = 42,
	OPT_SYSTEM_METADATA = 43,
	OPT_CLUSTER_FILE = 44,
	OPT_QUIET = 45,
	OPT_DRYRUN = 46,
	OPT_FORCE = 47,
	OPT_HELP = 48,
	OPT_DEV_HELP = 49,
	OPT_VERSION = 50,
	OPT_BUILD_FLAGS = 51,
	OPT_CRASH = 53,
	OPT_LOG = 56,
	OPT_LOGDIR = 57,
	OPT_KNOB = 58,
	OPT_LOGGROUP = 59,
	OPT_MEMORY = 60,
	OPT_MEMORY_VSIZE = 61,
	OPT_LOCALITY = 62,
	OPT_SOURCE = 63,
	OPT_DESTINATION = 64,
	OPT_CLEANUP = 65,
	OPT_DSTONLY = 66,
	OPT_TRACE_FORMAT = 67,
	OPT_TLS_PLUGIN = 100001,
	OPT_TLS_CERTIFICATE_FILE = 100002,
	OPT_TLS_KEY_FILE = 100003,
	OPT_TLS_VERIFY_PEERS = 100004,
	OPT_TLS_CA_FILE = 100005,
	OPT_TLS_PASSWORD = 100006,
};

// One row: kind 0 takes no argument, kind 1 one argument. A text ending in '-' is a prefix row.
struct OptionRow {
	int32_t id;
	const char* text;
	int32_t argumentKind;
};

// The rows of one table (without an end row).
using OptionTable = std::span<const OptionRow>;

namespace optionTables {
extern const OptionTable fallback;
extern const OptionTable backupAgent;
extern const OptionTable drAgent;
extern const OptionTable backupStart;
extern const OptionTable backupModify;
extern const OptionTable backupStatus;
extern const OptionTable backupAbort;
extern const OptionTable backupWait;
extern const OptionTable backupDiscontinue;
extern const OptionTable backupPauseResume;
extern const OptionTable backupExpire;
extern const OptionTable backupDelete;
extern const OptionTable backupDescribe;
extern const OptionTable backupList;
extern const OptionTable backupQuery;
extern const OptionTable backupDump;
extern const OptionTable backupCleanup;
extern const OptionTable backupTags;
extern const OptionTable restore;
extern const OptionTable drStart;
extern const OptionTable drStatus;
extern const OptionTable drSwitch;
extern const OptionTable drAbort;
extern const OptionTable drPauseResume;
} // namespace optionTables

OptionTable backupCommandTable(BackupCommand command);
OptionTable drCommandTable(DrCommand command);
