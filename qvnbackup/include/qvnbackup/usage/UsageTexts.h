// The help output of the six programs and the build-information document. Everything is
// written to `out` item by item; the "Usage:" lines name the fixed program names and list only
// the commands a tool can run.
#pragma once

#include <cstdio>
#include <string>

#include "qvnbackup/options/ProgramKind.h"

inline constexpr const char* versionBanner = "Quorvane 7.3 (v7.3.63)";

void showUsageForProgram(ProgramType type, bool devhelp, std::FILE* out = stdout);
void showBackupUsage(bool devhelp, std::FILE* out = stdout);
void showRestoreUsage(bool devhelp, std::FILE* out = stdout);
void showDrUsage(bool devhelp, std::FILE* out = stdout);
void showFastRestoreNote(std::FILE* out = stdout);
void printBackupUrlForms(std::FILE* out = stdout);

// The banner, the source revision and the protocol version, one line each.
void printVersion(std::FILE* out = stdout);

// A JSON object of facts about the build, pretty-printed, members in key order, one line end
// after it.
std::string showBuildInformation();
