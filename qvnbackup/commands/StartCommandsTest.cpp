// The start commands' cluster-free checks: the destination container, the restore target, the
// ranges a run works on and the restore destination.
#include "flow/actor/UnitTest.h"
#include "flow/platform/Files.h"
#include "qvnbackup/commands/OpenContainerForCommand.h"
#include "qvnbackup/commands/StartCommands.h"
#include "qvnclient/backup/BackupRanges.h"
#include "support/MemoryStream.h"
#include "support/ScratchDirectory.h"

namespace {

// The error thrown, or -1.
template <class F>
int errorOf(F&& f) {
	Optional<Error> failure;
	try {
		f();
	} catch (...) {
		failure = currentError();
	}
	return failure.present() ? failure.get().code() : -1;
}

} // namespace

TEST_CASE("/qvnbackup/commands/openContainerForCommand") {
	struct Case {
		std::string url;
		int error;
		std::string err;
	};
	const Case cases[] = {
	    {"", error_code_backup_error,
	     "ERROR: No backup destination was specified.\nTry `qvnrestore --help' for more information.\n"},
	    // The credentials between "://" and '@' never reach the message.
	    {"ftp://key:secret@host/b", error_code_backup_invalid_url,
	     "ERROR: 'Backup Container URL invalid' on URL 'ftp://@host/b': invalid URL prefix\n"
	     "Try `qvnrestore --help' for more information.\n"},
	};
	for (const Case& c : cases) {
		MemoryStream err;
		IBackupContainer::lastOpenError.clear();
		int error = errorOf([&] { openBackupContainerForCommand("qvnrestore", c.url, {}, {}, err); });
		ASSERT_EQ(error, c.error);
		ASSERT_EQ(err.text(), c.err);
	}
	co_return Void();
}

TEST_CASE("/qvnbackup/commands/restoreStartTarget") {
	ScratchDirectory dir;
	std::string existing = dir.path() + "/orig.cluster";
	writeFileBytes(existing, std::string("a:b@127.0.0.1:4500"));
	struct Case {
		Version version;
		std::string timestamp;
		std::string origFile;
		std::string err;
	};
	const Case cases[] = {
	    {-1, "", "", ""},
	    {100, "", "", ""},
	    {100, "2026/01/01.00:00:00+0000", existing,
	     "Restore target version and target timestamp cannot both be specified\n"},
	    {-1, "2026/01/01.00:00:00+0000", "",
	     "An original cluster file must be given in order to resolve restore target timestamp "
	     "'2026/01/01.00:00:00+0000'\n"},
	    {-1, "2026/01/01.00:00:00+0000", dir.path() + "/missing",
	     "Original source database cluster file '" + dir.path() + "/missing' does not exist.\n"},
	    {-1, "2026/01/01.00:00:00+0000", existing, ""},
	};
	for (const Case& c : cases) {
		CommandLineSettings settings;
		settings.restoreVersion = c.version;
		settings.restoreTimestamp = c.timestamp;
		settings.origClusterFile = c.origFile;
		ASSERT(prepareBackupRanges(settings, ProgramType::RESTORE_TOOL));
		RestoreStartCommand command = RestoreStartCommand::fromSettings(settings);
		MemoryStream err;
		int error = errorOf([&] { command.checkTarget(err); });
		ASSERT_EQ(error, c.err.empty() ? -1 : error_code_restore_error);
		ASSERT_EQ(err.text(), c.err);
	}
	co_return Void();
}

TEST_CASE("/qvnbackup/commands/prepareBackupRanges") {
	struct Case {
		ProgramType kind;
		bool userData;
		bool systemMetadata;
		bool givenRange;
		size_t ranges; // the count after preparing
		std::string err;
	};
	const size_t systemCount = getSystemBackupRanges().size();
	const std::string fastMessage =
	    "ERROR: Options: --user-data and --system-metadata are not supported with fastrestore\n";
	const std::string extraMessage =
	    "ERROR: Cannot specify additional ranges when using --user-data or --system-metadata options\n";
	const Case cases[] = {
	    {ProgramType::BACKUP_TOOL, false, false, false, 1 + systemCount, ""},
	    {ProgramType::BACKUP_TOOL, false, false, true, 1, ""},
	    {ProgramType::FAST_RESTORE_TOOL, false, false, false, 0, ""},
	    {ProgramType::RESTORE_TOOL, false, true, false, systemCount, ""},
	    {ProgramType::RESTORE_TOOL, true, false, false, 1, ""},
	    {ProgramType::RESTORE_TOOL, true, false, true, 1, extraMessage},
	    {ProgramType::FAST_RESTORE_TOOL, false, true, false, 0, fastMessage},
	};
	for (const Case& c : cases) {
		CommandLineSettings settings;
		settings.userData = c.userData;
		settings.systemMetadata = c.systemMetadata;
		if (c.givenRange) parseKeyRangeArguments("a b", settings.backupRanges);
		MemoryStream err;
		ASSERT_EQ(prepareBackupRanges(settings, c.kind, err), c.err.empty());
		ASSERT_EQ(err.text(), c.err);
		ASSERT_EQ(size_t(settings.backupRanges.size()), c.ranges);
	}
	co_return Void();
}

TEST_CASE("/qvnbackup/commands/restoreDestination") {
	ScratchDirectory dir;
	std::string existing = dir.path() + "/dest.cluster";
	writeFileBytes(existing, std::string("a:b@127.0.0.1:4500"));
	struct Case {
		RestoreCommand command;
		bool dryRun;
		std::string destFile;
		std::string err;
	};
	const Case cases[] = {
	    {RestoreCommand::START, true, "", ""},
	    {RestoreCommand::STATUS, true, existing, "Restore dry run only works for 'start' command\n"},
	    {RestoreCommand::WAIT, false, "", "Restore destination cluster file must be specified explicitly.\n"},
	    {RestoreCommand::START, false, dir.path() + "/none",
	     "Restore destination cluster file '" + dir.path() + "/none' does not exist.\n"},
	    {RestoreCommand::ABORT, false, existing, ""},
	};
	for (const Case& c : cases) {
		CommandLineSettings settings;
		settings.dryRun = c.dryRun;
		settings.destClusterFile = c.destFile;
		MemoryStream err;
		ASSERT_EQ(checkRestoreDestination(settings, c.command, err), c.err.empty());
		ASSERT_EQ(err.text(), c.err);
	}
	co_return Void();
}

TEST_CASE("/qvnbackup/commands/backupStartParameters") {
	CommandLineSettings settings;
	settings.backupContainerUrl = "file:///b";
	settings.tagName = "t";
	settings.encryptSnapshotFiles = false;
	settings.stopWhenDone = false;
	ASSERT(prepareBackupRanges(settings, ProgramType::BACKUP_TOOL));
	BackupStartCommand command = BackupStartCommand::fromSettings(settings);
	ASSERT(command.url == "file:///b" && command.tagName == "t" && !command.encryptionEnabled && !command.stopWhenDone);
	ASSERT_EQ(command.backupRanges.size(), settings.backupRanges.size());
	ASSERT_EQ(command.snapshotIntervalSeconds, 864000);

	BackupStartCommand empty = BackupStartCommand::fromSettings(CommandLineSettings());
	MemoryStream err;
	ASSERT_EQ(errorOf([&] { empty.checkDestination("./qvnbackup", err); }), error_code_backup_error);
	ASSERT_EQ(err.text(), std::string("ERROR: No backup destination was specified.\nTry `./qvnbackup --help' for more "
	                                  "information.\n"));
	co_return Void();
}
