// The dispatch entries of the tools' commands.
#include "qvnbackup/commands/CommandTable.h"

#include <array>

namespace {

struct CommandEntry {
	ProgramType kind;
	int command;
};

// Commands join this list as their run steps are built on the cluster client.
constexpr std::array<CommandEntry, 0> runnableCommands{};

std::string_view wordOf(ProgramType kind, int command) {
	switch (kind) {
	case ProgramType::BACKUP_TOOL:
		return backupCommandWord(static_cast<BackupCommand>(command));
	case ProgramType::RESTORE_TOOL:
	case ProgramType::FAST_RESTORE_TOOL:
		return restoreCommandWord(static_cast<RestoreCommand>(command));
	case ProgramType::DR_TOOL:
		return drCommandWord(static_cast<DrCommand>(command));
	default:
		return {};
	}
}

} // namespace

std::vector<std::string_view> availableCommandWords(ProgramType kind) {
	std::vector<std::string_view> words;
	for (const CommandEntry& entry : runnableCommands)
		if (entry.kind == kind) words.push_back(wordOf(kind, entry.command));
	return words;
}

bool isCommandAvailable(ProgramType kind, int command) {
	for (const CommandEntry& entry : runnableCommands)
		if (entry.kind == kind && entry.command == command) return true;
	return false;
}
