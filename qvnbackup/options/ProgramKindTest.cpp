// Program kinds from executable names and the tools' command words.
#include "flow/actor/UnitTest.h"
#include "qvnbackup/options/ProgramKind.h"

TEST_CASE("/qvnbackup/options/programTypeFromExecutable") {
	const std::pair<const char*, ProgramType> cases[] = {
	    {"qvnrestore", ProgramType::RESTORE_TOOL},
	    {"QVNRESTORE", ProgramType::RESTORE_TOOL},
	    {"/usr/local/bin/qvnrestore", ProgramType::RESTORE_TOOL},
	    {"qvnrestore.debug", ProgramType::RESTORE_TOOL},
	    {"QvnRestore.DEBUG", ProgramType::RESTORE_TOOL},
	    {"qvnrestore.debug.debug", ProgramType::UNDEFINED},
	    {".debug", ProgramType::UNDEFINED},
	    {"", ProgramType::UNDEFINED},
	    {"qvndr", ProgramType::DR_TOOL},
	    {"my_dr_agent", ProgramType::DR_AGENT},
	    {"backup_agent", ProgramType::BACKUP_AGENT},
	    {"qvnbackup", ProgramType::BACKUP_TOOL},
	    {"fastrestore_tool", ProgramType::FAST_RESTORE_TOOL},
	    {"qvnbackup2", ProgramType::UNDEFINED},
	    {"dr_agen", ProgramType::UNDEFINED},
	};
	for (const auto& [name, expected] : cases) {
		std::string text = name;
		ASSERT_EQ(int(programTypeFromExecutable(text)), int(expected));
	}
	// Names are lengths of their texts, and none is the ending of another, so the order of the
	// endings never decides between two.
	for (std::string_view a : programExecutableNames)
		for (std::string_view b : programExecutableNames)
			ASSERT(a == b || !(a.size() >= b.size() && a.substr(a.size() - b.size()) == b));
	co_return Void();
}

TEST_CASE("/qvnbackup/options/commandWords") {
	const std::pair<const char*, BackupCommand> backup[] = {
	    {"start", BackupCommand::START},       {"START", BackupCommand::START},    {"Tags", BackupCommand::TAGS},
	    {"describe", BackupCommand::DESCRIBE}, {"--help", BackupCommand::UNKNOWN}, {"", BackupCommand::UNKNOWN},
	    {"starts", BackupCommand::UNKNOWN},
	};
	for (const auto& [word, expected] : backup) {
		std::string text = word;
		ASSERT_EQ(int(backupCommandFromWord(text)), int(expected));
	}
	const std::pair<const char*, RestoreCommand> restore[] = {
	    {"start", RestoreCommand::START}, {"status", RestoreCommand::STATUS}, {"abort", RestoreCommand::ABORT},
	    {"wait", RestoreCommand::WAIT},   {"Start", RestoreCommand::UNKNOWN}, {"START", RestoreCommand::UNKNOWN},
	    {"", RestoreCommand::UNKNOWN},
	};
	for (const auto& [word, expected] : restore)
		ASSERT_EQ(int(restoreCommandFromWord(word)), int(expected));
	const std::pair<const char*, DrCommand> dr[] = {
	    {"Switch", DrCommand::SWITCH},
	    {"resume", DrCommand::RESUME},
	    {"", DrCommand::UNKNOWN},
	    {"modify", DrCommand::UNKNOWN},
	};
	for (const auto& [word, expected] : dr) {
		std::string text = word;
		ASSERT_EQ(int(drCommandFromWord(text)), int(expected));
	}
	co_return Void();
}
