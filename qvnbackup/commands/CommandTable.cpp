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

} // namespace

bool isCommandAvailable(ProgramType kind, int command) {
	for (const CommandEntry& entry : runnableCommands)
		if (entry.kind == kind && entry.command == command) return true;
	return false;
}
