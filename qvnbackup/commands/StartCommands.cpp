// Parameters and cluster-free checks of the start commands.
#include "qvnbackup/commands/StartCommands.h"

#include "flow/actor/Error.h"
#include "flow/platform/Files.h"
#include "qvnbackup/commands/OpenContainerForCommand.h"
#include "qvnclient/backup/BackupRanges.h"

BackupStartCommand BackupStartCommand::fromSettings(const CommandLineSettings& s) {
	BackupStartCommand c;
	c.clusterFile = s.clusterFile;
	c.url = s.backupContainerUrl;
	c.proxy = s.proxy;
	c.initialSnapshotIntervalSeconds = s.initialSnapshotIntervalSeconds;
	c.snapshotIntervalSeconds = s.snapshotIntervalSeconds;
	c.backupRanges = s.backupRanges;
	c.encryptionEnabled = s.encryptSnapshotFiles;
	c.tagName = s.tagName;
	c.dryRun = s.dryRun;
	c.waitForCompletion = s.waitForCompletion;
	c.stopWhenDone = s.stopWhenDone;
	c.usePartitionedLog = s.partitionedLog;
	c.incrementalBackupOnly = s.incrementalBackupOnly;
	c.encryptionKeyFile = s.encryptionKeyFile;
	return c;
}

void BackupStartCommand::checkDestination(const std::string& programName, std::FILE* err) const {
	openBackupContainerForCommand(programName, url, proxy, encryptionKeyFile, err);
}

RestoreStartCommand RestoreStartCommand::fromSettings(const CommandLineSettings& s) {
	RestoreStartCommand c;
	c.originalClusterFile = s.origClusterFile;
	c.tagName = s.tagName;
	c.url = s.restoreContainerUrl;
	c.proxy = s.proxy;
	c.ranges = s.backupRanges;
	c.beginVersion = s.restoreBeginVersion;
	c.targetVersion = s.restoreVersion;
	c.targetTimestamp = s.restoreTimestamp;
	c.performRestore = !s.dryRun;
	c.verbose = !s.quiet;
	c.waitForDone = s.waitForCompletion;
	c.addPrefix = s.addPrefix;
	c.removePrefix = s.removePrefix;
	c.onlyApplyMutationLogs = s.onlyApplyMutationLogs;
	c.inconsistentSnapshotOnly = s.inconsistentSnapshotOnly;
	c.encryptionKeyFile = s.encryptionKeyFile;
	return c;
}

void RestoreStartCommand::checkTarget(std::FILE* err) const {
	ASSERT(!ranges.empty());
	if (targetVersion != -1 && !targetTimestamp.empty()) {
		std::fputs("Restore target version and target timestamp cannot both be specified\n", err);
		throw restore_error();
	}
	if (targetTimestamp.empty()) return;
	if (originalClusterFile.empty()) {
		std::fprintf(err, "An original cluster file must be given in order to resolve restore target timestamp '%s'\n",
		             targetTimestamp.c_str());
		throw restore_error();
	}
	if (!fileExists(originalClusterFile)) {
		std::fprintf(err, "Original source database cluster file '%s' does not exist.\n", originalClusterFile.c_str());
		throw restore_error();
	}
}

bool prepareBackupRanges(CommandLineSettings& s, ProgramType kind, std::FILE* err) {
	bool fastRestore = kind == ProgramType::FAST_RESTORE_TOOL;
	if (!s.userData && !s.systemMetadata) {
		if (!fastRestore && s.backupRanges.empty()) addDefaultBackupRanges(s.backupRanges);
		return true;
	}
	if (fastRestore) {
		std::fputs("ERROR: Options: --user-data and --system-metadata are not supported with fastrestore\n", err);
		return false;
	}
	if (!s.backupRanges.empty()) {
		std::fputs("ERROR: Cannot specify additional ranges when using --user-data or --system-metadata options\n",
		           err);
		return false;
	}
	if (s.systemMetadata) {
		for (const KeyRange& range : getSystemBackupRanges())
			s.backupRanges.pushBackCopy(s.backupRanges.arena(), range);
	} else {
		s.backupRanges.pushBackCopy(s.backupRanges.arena(), KeyRangeRef(StringRef(), StringRef(std::string("\xff"))));
	}
	return true;
}

bool checkRestoreDestination(const CommandLineSettings& s, RestoreCommand command, std::FILE* err) {
	if (s.dryRun) {
		if (command != RestoreCommand::START) {
			std::fputs("Restore dry run only works for 'start' command\n", err);
			return false;
		}
		return true;
	}
	if (s.destClusterFile.empty()) {
		std::fputs("Restore destination cluster file must be specified explicitly.\n", err);
		return false;
	}
	if (!fileExists(s.destClusterFile)) {
		std::fprintf(err, "Restore destination cluster file '%s' does not exist.\n", s.destClusterFile.c_str());
		return false;
	}
	return true;
}
