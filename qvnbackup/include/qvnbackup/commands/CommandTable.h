// The commands the tools dispatch. A command word is recognised, listed in its tool's usage and
// run only once it has an entry here; any other word is scanned as an unknown word.
#pragma once

#include "qvnbackup/options/ProgramKind.h"

// Whether the tool runs the command (a value of its command enumeration); the fast-restore tool
// asks as the restore tool.
bool isCommandAvailable(ProgramType kind, int command);
