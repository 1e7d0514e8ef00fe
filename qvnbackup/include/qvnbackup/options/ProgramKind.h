// The six programs of the one executable and the command words of the three command tools: the
// kind from the name the process was started under, and each tool's word to its command. Read
// by the entry, the option-table choice and the usage texts.
#pragma once

#include <array>
#include <string>
#include <string_view>

enum class ProgramType : int {
	BACKUP_AGENT = 0,
	BACKUP_TOOL = 1,
	RESTORE_TOOL = 2,
	FAST_RESTORE_TOOL = 3,
	DR_AGENT = 4,
	DR_TOOL = 5,
	UNDEFINED = 6,
};

enum class BackupCommand : int {
	UNKNOWN = 0,
	START,
	MODIFY,
	STATUS,
	ABORT,
	WAIT,
	DISCONTINUE,
	PAUSE,
	RESUME,
	EXPIRE,
	DELETE,
	DESCRIBE,
	LIST,
	QUERY,
	DUMP,
	CLEANUP,
	TAGS,
};

enum class RestoreCommand : int { UNKNOWN = 0, START, STATUS, ABORT, WAIT };

enum class DrCommand : int { UNKNOWN = 0, START, STATUS, SWITCH, ABORT, PAUSE, RESUME };

// Indexed by ProgramType 0..5; the order is also the order in which name endings are tried.
// The usage texts print these same names.
inline constexpr std::array<std::string_view, 6> programExecutableNames = {
    "backup_agent", "qvnbackup", "qvnrestore", "fastrestore_tool", "dr_agent", "qvndr",
};

inline std::string_view programName(ProgramType type) {
	return programExecutableNames[static_cast<int>(type)];
}

// Lower-cases the name in place (ASCII only), drops one trailing ".debug" and matches the ending;
// a directory part or any prefix does not matter.
ProgramType programTypeFromExecutable(std::string& name);
// Backup and DR words are matched after lower-casing the word in place; restore words exactly.
BackupCommand backupCommandFromWord(std::string& word);
RestoreCommand restoreCommandFromWord(const std::string& word);
DrCommand drCommandFromWord(std::string& word);

// The word of a command, for usage lines; empty for UNKNOWN.
std::string_view backupCommandWord(BackupCommand command);
std::string_view restoreCommandWord(RestoreCommand command);
std::string_view drCommandWord(DrCommand command);
