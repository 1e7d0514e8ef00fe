// The start commands of the backup and restore tools as values: their parameters taken from the
// settings of a run, and the checks that need no cluster. Running them (the submission, the
// restore request) is the cluster client's part and is not wired into the tools yet.
#pragma once

#include <cstdio>
#include <string>

#include "flow/util/Optional.h"
#include "qvnbackup/options/CommandLineSettings.h"

// `qvnbackup start`: the submission's parameters, in the order the submission takes them.
struct BackupStartCommand {
	std::string clusterFile;
	std::string url;
	Optional<std::string> proxy;
	int initialSnapshotIntervalSeconds = 0;
	int snapshotIntervalSeconds = 0;
	KeyRanges backupRanges;
	bool encryptionEnabled = true;
	std::string tagName;
	bool dryRun = false;
	bool waitForCompletion = false;
	bool stopWhenDone = true;
	bool usePartitionedLog = false;
	bool incrementalBackupOnly = false;
	// Only for the check that the container opens; the submission passes no key file.
	Optional<std::string> encryptionKeyFile;

	// Ranges must have been completed (prepareBackupRanges) before.
	static BackupStartCommand fromSettings(const CommandLineSettings& settings);

	// The destination container opens (and is released again); otherwise its message was
	// written and its error is thrown.
	void checkDestination(const std::string& programName, std::FILE* err = stderr) const;
};

// `qvnrestore start`: the restore's parameters.
struct RestoreStartCommand {
	std::string originalClusterFile;
	std::string tagName;
	std::string url;
	Optional<std::string> proxy;
	KeyRanges ranges;
	Version beginVersion = -1;
	Version targetVersion = -1;
	std::string targetTimestamp;
	bool performRestore = true;
	bool verbose = true;
	bool waitForDone = false;
	std::string addPrefix;
	std::string removePrefix;
	bool onlyApplyMutationLogs = false;
	bool inconsistentSnapshotOnly = false;
	Optional<std::string> encryptionKeyFile;

	static RestoreStartCommand fromSettings(const CommandLineSettings& settings);

	// A target version and a timestamp exclude each other; a timestamp needs an original
	// cluster file that exists. Each refusal writes its line and throws restore_error.
	void checkTarget(std::FILE* err = stderr) const;
};

// The ranges a run works on, completed after the set-up: the default set when none was given
// (not for the fast-restore tool), or the system or user key ranges asked for. False after a
// message when those options clash with the tool or with given ranges.
bool prepareBackupRanges(CommandLineSettings& settings, ProgramType kind, std::FILE* err = stderr);

// The restore tools' destination before a cluster is opened: a dry run only for "start"; any
// other run names an existing destination cluster file. False after the message.
bool checkRestoreDestination(const CommandLineSettings& settings, RestoreCommand command, std::FILE* err = stderr);
