// Every option value of one run, applied option by option as the scanner returns them, and the
// checks that follow the scan. The record is complete before any set-up step; commands receive
// their values from it. Messages go to `err`, each usage error followed by the try-help line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "flow/util/Optional.h"
#include "qvnbackup/options/BackupTLSConfig.h"
#include "qvnbackup/options/OptionScanner.h"
#include "qvnbackup/options/ProgramKind.h"
#include "qvnbackup/parsers/ArgumentParsers.h"
#include "qvnrpc/replication/LocalityData.h"

using Version = int64_t;

// What the modify command changes; every field absent unless its option was given.
struct ModifyBackupSettings {
	Optional<std::string> verifyUid;
	Optional<std::string> destinationUrl;
	Optional<std::string> proxy;
	Optional<int> snapshotIntervalSeconds;
	Optional<int> activeSnapshotIntervalSeconds;
};

struct CommandLineSettings {
	// The defaults; the snapshot interval's comes from the client knobs as they are now.
	CommandLineSettings();

	std::string clusterFile;
	std::string sourceClusterFile;
	std::string backupContainerUrl;
	std::string restoreContainerUrl;
	std::string baseUrl;
	std::string tagName = "default";
	bool tagProvided = false;
	Optional<std::string> proxy;

	int snapshotIntervalSeconds = 0;
	int initialSnapshotIntervalSeconds = 0;
	int errorLimit = 20;
	bool stopWhenDone = true;
	bool waitForCompletion = false;
	bool dryRun = false;
	bool force = false;
	bool quiet = false;
	bool partitionedLog = false;
	bool incrementalBackupOnly = false;
	bool onlyApplyMutationLogs = false;
	bool encryptSnapshotFiles = true;
	bool encryptionGiven = false;
	Optional<std::string> encryptionKeyFile;

	Version expireBeforeVersion = -1;
	std::string expireBeforeTimestamp;
	Version restorableAfterVersion = INT64_MAX;
	std::string restorableAfterTimestamp;
	bool deep = false;
	bool versionTimestamps = false;
	bool json = false;
	bool deleteData = false;
	Version dumpBegin = 0;
	Version dumpEnd = INT64_MAX;

	Version restoreVersion = -1;
	Version snapshotVersion = -1;
	std::string restoreTimestamp;
	std::string addPrefix;
	std::string removePrefix;
	std::string destClusterFile;
	std::string origClusterFile;
	Version restoreBeginVersion = -1;
	bool inconsistentSnapshotOnly = false;
	bool userData = false;
	bool systemMetadata = false;

	bool partialAbort = true;
	bool destinationOnly = false;

	bool traceEnabled = false;
	std::string traceDir;
	std::string traceLogGroup;
	std::string traceFormat;
	std::vector<std::pair<std::string, std::string>> knobs;
	LocalityData localities;
	uint64_t memoryLimit = 8ULL << 30;
	uint64_t virtualMemoryLimit = 0;

	ModifyBackupSettings modify;
	BackupTLSConfig tls;
	KeyRanges backupRanges;
	KeyRanges queryRanges;
};

enum class OptionOutcome {
	Continue,
	ShowHelp,
	ShowDevHelp,
	ShowVersion,
	ShowBuildFlags,
	// A usage error: its message is written; the run ends with status 1.
	Fail,
	// A memory or version value that ends the process at once with status 1.
	ExitNow,
};

// Applies the scanner's current result. `programArg` is the first word of the command line as
// typed, named by the try-help line.
OptionOutcome applyOption(CommandLineSettings& settings, const OptionScanner& scanner, const std::string& programArg,
                          std::FILE* err = stderr);

// After the scan: the encryption warning, the leftover words (further key ranges for the backup
// and DR tools once a range was given, an error otherwise), and "--user-data" with
// "--system-metadata". False after a usage error.
bool finishScan(CommandLineSettings& settings, ProgramType kind, const std::vector<std::string>& leftovers,
                const std::string& programArg, std::FILE* err = stderr);

// The trace settings as network options, before the network exists: with trace logging on, the
// log group (33, when given), trace enable (30, with the directory when given), the format (34,
// when given) and run-loop profiling (71); then, always, no client statistics logging (70).
void applyTraceNetworkOptions(const CommandLineSettings& settings,
                              const BackupTLSConfig::NetworkOptionSetter& setOption);

void printTryHelp(const std::string& programArg, std::FILE* err = stderr);
