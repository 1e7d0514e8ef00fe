// Usage texts, version lines and the build information.
#include "qvnbackup/usage/UsageTexts.h"

#include <cinttypes>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "flow/platform/Files.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/util/SourceVersion.h"
#include "qvnbackup/commands/CommandTable.h"
#include "qvnclient/container/IBackupContainer.h"
#include "qvnclient/knobs/KnobCollections.h"

#ifndef QVN_BUILD_ARCH
#define QVN_BUILD_ARCH "unknown"
#endif
#ifndef QVN_BUILD_COMPILER
#define QVN_BUILD_COMPILER "unknown"
#endif
#ifndef QVN_BUILD_BOOST_VERSION
#define QVN_BUILD_BOOST_VERSION "unknown"
#endif
#ifndef QVN_BUILD_CMAKE_VERSION
#define QVN_BUILD_CMAKE_VERSION "unknown"
#endif
#ifndef QVN_BUILD_CCACHE
#define QVN_BUILD_CCACHE "OFF"
#endif

namespace {

constexpr const char* dateTimeForm = "YYYY/MM/DD.HH:MI:SS[+/-]HHMM";

void item(std::FILE* out, const char* text) {
	std::fputs(text, out);
	std::fputc('\n', out);
}

void emptyLine(std::FILE* out) {
	std::fputc('\n', out);
}

// The words each tool's usage line names, in their documented order (modify and dump are left
// out of it); only those a tool can run are printed.
struct DocumentedWord {
	std::string_view word;
	int command;
};
constexpr DocumentedWord backupUsageWords[] = {
    {"start", int(BackupCommand::START)},
    {"status", int(BackupCommand::STATUS)},
    {"abort", int(BackupCommand::ABORT)},
    {"wait", int(BackupCommand::WAIT)},
    {"discontinue", int(BackupCommand::DISCONTINUE)},
    {"pause", int(BackupCommand::PAUSE)},
    {"resume", int(BackupCommand::RESUME)},
    {"expire", int(BackupCommand::EXPIRE)},
    {"delete", int(BackupCommand::DELETE)},
    {"describe", int(BackupCommand::DESCRIBE)},
    {"list", int(BackupCommand::LIST)},
    {"query", int(BackupCommand::QUERY)},
    {"cleanup", int(BackupCommand::CLEANUP)},
    {"tags", int(BackupCommand::TAGS)},
};
constexpr DocumentedWord restoreUsageWords[] = {
    {"start", int(RestoreCommand::START)},
    {"status", int(RestoreCommand::STATUS)},
    {"abort", int(RestoreCommand::ABORT)},
    {"wait", int(RestoreCommand::WAIT)},
};
constexpr DocumentedWord drUsageWords[] = {
    {"start", int(DrCommand::START)}, {"status", int(DrCommand::STATUS)}, {"switch", int(DrCommand::SWITCH)},
    {"abort", int(DrCommand::ABORT)}, {"pause", int(DrCommand::PAUSE)},   {"resume", int(DrCommand::RESUME)},
};

// "Usage: NAME [TOP_LEVEL_OPTIONS] (w1 | w2) TAIL\n\n", the group only when the tool runs any.
template <size_t N>
void usageLine(std::FILE* out, ProgramType type, const DocumentedWord (&words)[N], const char* tail) {
	std::string group;
	for (const DocumentedWord& entry : words) {
		if (!isCommandAvailable(type, entry.command)) continue;
		group += group.empty() ? "(" : " | ";
		group += entry.word;
	}
	if (!group.empty()) group += ") ";
	std::string_view name = programName(type);
	std::fprintf(out, "Usage: %.*s [TOP_LEVEL_OPTIONS] %s%s\n\n", int(name.size()), name.data(), group.c_str(), tail);
}

void banner(std::FILE* out) {
	item(out, versionBanner);
}

constexpr const char* logItem = "  --log          Enables trace file logging for the CLI session.\n"
                                "  --logdir PATH  Specifes the output directory for trace files. If\n"
                                "                 unspecified, defaults to the current directory. Has\n"
                                "                 no effect unless --log is specified.";
constexpr const char* logGroupItem = "  --loggroup LOG_GROUP\n"
                                     "                 Sets the LogGroup field with the specified value for all\n"
                                     "                 events in the trace output (defaults to `default').";
constexpr const char* traceFormatItem =
    "  --trace-format FORMAT\n"
    "                 Select the format of the trace files. xml (the default) and json are supported.\n"
    "                 Has no effect unless --log is specified.";

void loggingBlock(std::FILE* out) {
	item(out, logItem);
	item(out, logGroupItem);
	item(out, traceFormatItem);
}

void clusterFileItem(std::FILE* out) {
	std::fprintf(out,
	             "  -C CONNFILE    The path of a file containing the connection string for the\n"
	             "                 Quorvane cluster. The default is first the value of the\n"
	             "                 QVN_CLUSTER_FILE environment variable, then `./qvn.cluster',\n"
	             "                 then `%s'.\n",
	             getDefaultClusterFilePath().c_str());
}

void tlsBlock(std::FILE* out) {
	item(out, "  --tls-certificate-file CERTFILE\n"
	          "                 The path of a file containing the TLS certificate and CA\n"
	          "                 chain.\n"
	          "  --tls-ca-file CERTAUTHFILE\n"
	          "                 The path of a file containing the CA certificates chain.\n"
	          "  --tls-key-file KEYFILE\n"
	          "                 The path of a file containing the private key corresponding\n"
	          "                 to the TLS certificate.\n"
	          "  --tls-password PASSCODE\n"
	          "                 The passphrase of encrypted private key\n"
	          "  --tls-verify-peers CONSTRAINTS\n"
	          "                 The constraints by which to validate TLS peers. The contents\n"
	          "                 and format of CONSTRAINTS are plugin-specific.");
}

void keysFormat(std::FILE* out) {
	item(out, "\n  KEYS FORMAT:   \"<BEGINKEY> <ENDKEY>\" [...]");
}

void blobCredentialsText(std::FILE* out) {
	item(out,
	     "  BLOB CREDENTIALS\n"
	     "     Blob account secret keys can optionally be omitted from blobstore:// URLs, in which case they will be\n"
	     "     loaded, if possible, from 1 or more blob credentials definition files.\n"
	     "\n"
	     "     These files can be specified with the --blob-credentials argument described above or via the "
	     "environment variable\n"
	     "     QVN_BLOB_CREDENTIALS, whose value is a colon-separated list of files.  The command line takes priority "
	     "over\n"
	     "     over the environment but all files from both sources are used.\n"
	     "\n"
	     "     At connect time, the specified files are read in order and the first matching account specification "
	     "(user@host)\n"
	     "     will be used to obtain the secret key.\n"
	     "\n"
	     "     The JSON schema is:\n"
	     "        { \"accounts\" : { \"user@host\" : { \"secret\" : \"SECRETKEY\" }, \"user2@host2\" : { \"secret\" : "
	     "\"SECRET\" } } }\n");
}

void topLevelBlock(std::FILE* out) {
	item(out, " TOP LEVEL OPTIONS:");
	item(out, "  --build-flags  Print build information and exit.");
	item(out, "  -v, --version  Print version information and exit.");
	item(out, "  -h, --help     Display this help and exit.");
	emptyLine(out);
	item(out, " ACTION OPTIONS:");
}

void fastRestoreNote(std::FILE* out) {
	item(out, " NOTE: Fast restore aims to support the same qvnrestore option list.");
	item(out, "       But fast restore is still under development. The options may not be fully supported.");
	item(out, " Supported options are: --dest-cluster-file, -r, --waitfordone, --logdir");
}

void backupAgentUsage(std::FILE* out) {
	banner(out);
	std::fprintf(out, "Usage: %s [OPTIONS]\n\n", "backup_agent");
	clusterFileItem(out);
	loggingBlock(out);
	item(out, "  -m SIZE, --memory SIZE\n"
	          "                 Memory limit. The default value is 8GiB. When specified\n"
	          "                 without a unit, MiB is assumed.");
	tlsBlock(out);
	item(out, "  --build-flags  Print build information and exit.");
	item(out, "  -v, --version  Print version information and exit.");
	item(out, "  -h, --help     Display this help and exit.");
	emptyLine(out);
	blobCredentialsText(out);
}

void drAgentUsage(std::FILE* out) {
	banner(out);
	std::fprintf(out, "Usage: %s [OPTIONS]\n\n", "dr_agent");
	item(out, "  -d, --destination CONNFILE\n"
	          "                 The path of a file containing the connection string for the\n"
	          "                 destination Quorvane cluster.");
	item(out, "  -s, --source CONNFILE\n"
	          "                 The path of a file containing the connection string for the\n"
	          "                 source Quorvane cluster.");
	loggingBlock(out);
	item(out, "  -m, --memory SIZE\n"
	          "                 Memory limit. The default value is 8GiB. When specified\n"
	          "                 without a unit, MiB is assumed.");
	tlsBlock(out);
	item(out, "  --build-flags  Print build information and exit.");
	item(out, "  -v, --version  Print version information and exit.");
	item(out, "  -h, --help     Display this help and exit.");
}

} // namespace

void printBackupUrlForms(std::FILE* out) {
	item(out, "                 Backup URL forms:\n");
	for (const std::string& form : IBackupContainer::urlFormatHelp())
		std::fprintf(out, "                     %s\n", form.c_str());
	emptyLine(out);
}

void showBackupUsage(bool devhelp, std::FILE* out) {
	banner(out);
	usageLine(out, ProgramType::BACKUP_TOOL, backupUsageWords, "[ACTION_OPTIONS]");
	topLevelBlock(out);
	clusterFileItem(out);
	item(out, "  -d, --destcontainer URL\n"
	          "                 The Backup container URL for start, modify, describe, query, expire, and delete "
	          "operations.");
	printBackupUrlForms(out);
	item(out,
	     "  -b, --base-url BASEURL\n"
	     "                 Base backup URL for list operations.  This looks like a Backup URL but without a backup "
	     "name.");
	item(out, "  --blob-credentials FILE\n"
	          "                 File containing blob credentials in JSON format.  Can be specified multiple times for "
	          "multiple files.  See below for more details.");
	std::fprintf(
	    out,
	    "  --expire-before-timestamp DATETIME\n"
	    "                 Datetime cutoff for expire operations.  Requires a cluster file and will use "
	    "version/timestamp metadata\n"
	    "                 in the database to obtain a cutoff version very close to the timestamp given in %s.\n",
	    dateTimeForm);
	item(out,
	     "  --expire-before-version VERSION\n"
	     "                 Version cutoff for expire operations.  Deletes data files containing no data at or after "
	     "VERSION.");
	item(out,
	     "  --delete-before-days NUM_DAYS\n"
	     "                 Another way to specify version cutoff for expire operations.  Deletes data files "
	     "containing no data at or after a\n"
	     "                 version approximately NUM_DAYS days worth of versions prior to the latest log version in "
	     "the backup.");
	item(out, "  --query-restore-snapshot-version VERSION\n"
	          "                 For query operations, set the snapshot version, inclusive, used to restore a backup.\n"
	          "                 Set -1 to use the latest valid snapshot,\n"
	          "                 Set -3 to use the oldest valid snapshot.");
	item(out, "  -qrv --query-restore-version VERSION\n"
	          "                 For query operations, set target version for restoring a backup. Set -1 for maximum\n"
	          "                 restorable version (default) and -3 for minimum restorable version.");
	std::fprintf(out,
	             "  --query-restore-timestamp DATETIME\n"
	             "                 For query operations, instead of a numeric version, use this to specify a timestamp "
	             "in %s\n",
	             dateTimeForm);
	item(out, "                 and it will be converted to a version from that time using metadata in the cluster "
	          "file.");
	item(out,
	     "  --restorable-after-timestamp DATETIME\n"
	     "                 For expire operations, set minimum acceptable restorability to the version equivalent of "
	     "DATETIME and later.");
	item(out, "  --restorable-after-version VERSION\n"
	          "                 For expire operations, set minimum acceptable restorability to the VERSION and later.");
	item(out, "  --min-restorable-days NUM-DAYS\n"
	          "                 For expire operations, set minimum acceptable restorability to approximately NUM_DAYS "
	          "days worth of versions\n"
	          "                 prior to the latest log version in the backup.");
	item(out, "  --version-timestamps");
	item(out, "                 For describe operations, lookup versions in the database to obtain timestamps.  A "
	          "cluster file is required.");
	item(out, "  -f, --force    For expire operations, force expiration even if minimum restorability would be "
	          "violated.");
	std::fprintf(out,
	             "  -s, --snapshot-interval DURATION\n"
	             "                 For start or modify operations, specifies the backup's default target snapshot "
	             "interval as DURATION seconds.  Defaults to %d for start operations.\n",
	             CLIENT_KNOBS->BACKUP_DEFAULT_SNAPSHOT_INTERVAL_SEC);
	item(out, "  --active-snapshot-interval DURATION\n"
	          "                 For modify operations, sets the desired interval for the backup's currently active "
	          "snapshot, relative to the start of the snapshot.");
	item(out,
	     "  --verify-uid UID\n"
	     "                 Specifies a UID to verify against the BackupUID of the running backup.  If provided, the "
	     "UID is verified in the same transaction\n"
	     "                 which sets the new backup parameters (if the UID matches).");
	item(out, "  -e ERRORLIMIT  The maximum number of errors printed by status (default is 10).");
	item(out, "  -k KEYS        List of key ranges to backup or to filter the backup in query operations.\n"
	          "                 If not specified, the entire database will be backed up or no filter will be applied.");
	item(out, "  --keys-file FILE\n"
	          "                 Same as -k option, except keys are specified in the input file.");
	item(out, "  --partitioned-log-experimental  Starts with new type of backup system using partitioned logs.");
	item(out, "  -n, --dryrun   For backup start or restore start, performs a trial run with no actual changes made.");
	loggingBlock(out);
	item(out, "  --max-cleanup-seconds SECONDS\n"
	          "                 Specifies the amount of time a backup or DR needs to be stale before cleanup will\n"
	          "                 remove mutations for it. By default this is set to one hour.");
	item(out, "  --delete-data\n"
	          "                 This flag will cause cleanup to remove mutations for the most stale backup or DR.");
	item(out, "  --incremental\n"
	          "                 Performs incremental backup without the base backup.\n"
	          "                 This option indicates to the backup agent that it will only need to record the log "
	          "files, and ignore the range files.");
	item(out, "  --encryption-key-file                 The AES-128-GCM key in the provided file is used for encrypting "
	          "backup files.");
	item(out, "  --encrypt-files 0/1                 If passed, this argument will allow the user to override the "
	          "database encryption state to either enable (1) or disable (0) encryption at rest with snapshot backups. "
	          "This option refers to block level encryption of snapshot backups while --encryption-key-file (above) "
	          "refers to file level encryption. Generally, these two options should not be used together.");
	tlsBlock(out);
	item(out, "  -w, --wait     Wait for the backup to complete (allowed with `start' and `discontinue').");
	item(out, "  -z, --no-stop-when-done\n"
	          "                 Do not stop backup when restorable.");
	item(out, "  -h, --help     Display this help and exit.");
	if (devhelp) item(out, "  --deep         For describe operations, do not use cached metadata.  Warning: Very slow");
	keysFormat(out);
	emptyLine(out);
	blobCredentialsText(out);
}

void showDrUsage(bool, std::FILE* out) {
	banner(out);
	usageLine(out, ProgramType::DR_TOOL, drUsageWords, "[OPTIONS]");
	topLevelBlock(out);
	item(out, "  -d, --destination CONNFILE\n"
	          "                 The path of a file containing the connection string for the");
	item(out, "                 destination Quorvane cluster.");
	item(out, "  -s, --source CONNFILE\n"
	          "                 The path of a file containing the connection string for the\n"
	          "                 source Quorvane cluster.");
	item(out, "  -e ERRORLIMIT  The maximum number of errors printed by status (default is 10).");
	item(out, "  -k KEYS        List of key ranges to backup.\n"
	          "                 If not specified, the entire database will be backed up.");
	item(out, "  --keys-file FILE\n"
	          "                 Same as -k option, except keys are specified in the input file.");
	item(out, "  --cleanup      Abort will attempt to stop mutation logging on the source cluster.");
	item(out, "  --dstonly      Abort will not make any changes on the source cluster.");
	tlsBlock(out);
	loggingBlock(out);
	item(out, "  -h, --help     Display this help and exit.");
	keysFormat(out);
}

void showRestoreUsage(bool, std::FILE* out) {
	banner(out);
	usageLine(out, ProgramType::RESTORE_TOOL, restoreUsageWords, "[OPTIONS]");
	topLevelBlock(out);
	item(out, "  Options for all commands:\n");
	item(out, "  --dest-cluster-file CONNFILE");
	item(out, "                 The cluster file to restore data into.");
	item(out, "  -t, --tagname TAGNAME");
	item(out, "                 The restore tag to act on.  Default is 'default'");
	emptyLine(out);
	item(out, "  Options for start:\n");
	item(out, "  -r URL         The Backup URL for the restore to read from.");
	printBackupUrlForms(out);
	item(out, "  -w, --waitfordone");
	item(out, "                 Wait for the restore to complete before exiting.  Prints progress updates.");
	item(out, "  -k KEYS        List of key ranges from the backup to restore.");
	item(out, "  --keys-file FILE\n"
	          "                 Same as -k option, except keys are specified in the input file.");
	item(out, "  --remove-prefix PREFIX");
	item(out, "                 Prefix to remove from the restored keys.");
	item(out, "  --add-prefix PREFIX");
	item(out, "                 Prefix to add to the restored keys");
	item(out, "  -n, --dryrun   Perform a trial run with no changes made.");
	item(out, "  --log          Enables trace file logging for the CLI session.\n"
	          "  --logdir PATH  Specifies the output directory for trace files. If\n"
	          "                 unspecified, defaults to the current directory. Has\n"
	          "                 no effect unless --log is specified.");
	item(out, logGroupItem);
	item(out, traceFormatItem);
	item(out, "  --incremental\n"
	          "                 Performs incremental restore without the base backup.\n"
	          "                 This tells the backup agent to only replay the log files from the backup source.\n"
	          "                 This also allows a restore to be performed into a non-empty destination database.");
	item(out,
	     "  --begin-version\n"
	     "                 To be used in conjunction with incremental restore.\n"
	     "                 Indicates to the backup agent to only begin replaying log files from a certain version, "
	     "instead of the entire set.");
	item(out, "  --encryption-key-file                 The AES-128-GCM key in the provided file is used for decrypting "
	          "backup files.");
	tlsBlock(out);
	item(out, "  -v DBVERSION   The version at which the database will be restored.");
	std::fprintf(out, "  --timestamp    Instead of a numeric version, use this to specify a timestamp in %s\n",
	             dateTimeForm);
	item(out, "                 and it will be converted to a version from that time using metadata in "
	          "orig_cluster_file.");
	item(out, "  --orig-cluster-file CONNFILE");
	item(out, "                 The cluster file for the original database from which the backup was created.  The "
	          "original database");
	item(out, "                 is only needed to convert a --timestamp argument to a database version.");
	item(out, "  --user-data\n"
	          "                  Restore only the user keyspace. This option should NOT be used alongside "
	          "--system-metadata (below) and CANNOT be used alongside other specified key ranges.");
	item(out, "  --system-metadata\n"
	          "                 Restore only the relevant system keyspace. This option should NOT be used alongside "
	          "--user-data (above) and CANNOT be used alongside other specified key ranges.");
	keysFormat(out);
	emptyLine(out);
	blobCredentialsText(out);
}

void showFastRestoreNote(std::FILE* out) {
	fastRestoreNote(out);
}

void showUsageForProgram(ProgramType type, bool devhelp, std::FILE* out) {
	switch (type) {
	case ProgramType::BACKUP_AGENT:
		backupAgentUsage(out);
		break;
	case ProgramType::BACKUP_TOOL:
		showBackupUsage(devhelp, out);
		break;
	case ProgramType::RESTORE_TOOL:
		showRestoreUsage(devhelp, out);
		break;
	case ProgramType::FAST_RESTORE_TOOL:
		fastRestoreNote(out);
		showRestoreUsage(devhelp, out);
		break;
	case ProgramType::DR_AGENT:
		drAgentUsage(out);
		break;
	case ProgramType::DR_TOOL:
		showDrUsage(devhelp, out);
		break;
	case ProgramType::UNDEFINED:
		break;
	}
}

void printVersion(std::FILE* out) {
	item(out, versionBanner);
	std::fprintf(out, "source version %s\n", sourceRevision());
	std::fprintf(out, "protocol %" PRIx64 "\n", uint64_t(currentProtocolVersion().version() & 0x0FFFFFFFFFFFFFFFULL));
}

std::string showBuildInformation() {
	// nlohmann's default object keeps its members sorted by key.
	nlohmann::json info = nlohmann::json::object();
	info["build_date"] = __DATE__;
	info["build_time"] = __TIME__;
	info["git_hash"] = sourceRevision();
	info["qvn_version"] = "7.3.63";
	info["arch"] = QVN_BUILD_ARCH;
	info["compiler"] = QVN_BUILD_COMPILER;
	info["boost_version"] = QVN_BUILD_BOOST_VERSION;
	info["glibc_version"] = std::to_string(__GLIBC__) + "." + std::to_string(__GLIBC_MINOR__);
	info["cmake_version"] = QVN_BUILD_CMAKE_VERSION;
	info["ccache"] = QVN_BUILD_CCACHE;
	info["cxx_standard"] = __cplusplus;
	return info.dump(4) + "\n";
}
