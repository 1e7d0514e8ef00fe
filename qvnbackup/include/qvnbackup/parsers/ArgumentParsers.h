// Parsers of option arguments: escaped key text, prefixed option names ("--knob-NAME"),
// versions or relative days, and key lists into key ranges. Messages go to `err` (standard
// error in the program), word for word as users see them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/Optional.h"
#include "qvnclient/types/KeyRange.h"

using KeyRanges = Standalone<VectorRef<KeyRangeRef>>;

// Replaces the escapes \<space> \" \; \\ and \xHH. An invalid escape writes "Invalid hex string
// at: <position>\n", sets `failed` and gives the empty string.
std::string unescapeKeyString(std::string text, bool& failed, std::FILE* err = stderr);

// The name after `prefix` and one '-' or '_', with every '-' turned into '_'; absent when the
// text has another form.
Optional<std::string> splitPrefixedOption(const std::string& prefix, const std::string& text);

// A version, or "Nd"/"Ndays": minus N days' worth of versions at `versionsPerSecond`, truncated.
// Absent when neither reads.
Optional<int64_t> tryParseVersionArgument(const char* text, int64_t versionsPerSecond);
// The program's form: the client knob's rate; on bad input "Could not parse version: %s\n" and
// the process ends with status 1.
int64_t parseVersionArgument(const char* text);

// Appends the ranges of a key list: groups split by ';', tokens by spaces (quotes force a token,
// escapes as above). One key K gives [K, K+1) over its prefix, two keys [B, E). A bad group
// writes its message and throws invalid_option_value; ranges of earlier groups stay appended.
void parseKeyRangeArguments(std::string text, KeyRanges& ranges, std::FILE* err = stderr);
