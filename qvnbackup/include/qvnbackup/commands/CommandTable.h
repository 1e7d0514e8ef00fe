// The commands the tools dispatch. A command word is recognised, listed in its tool's usage and
// run only once it has an entry here; any other word is scanned as an unknown word.
#pragma once

#include <string_view>
#include <vector>

#include "qvnbackup/options/ProgramKind.h"

// The words of the tool's runnable commands, in the order of the tool's command enumeration.
std::vector<std::string_view> availableCommandWords(ProgramType kind);
// The command value (of the tool's enumeration) when it is runnable.
bool isCommandAvailable(ProgramType kind, int command);
