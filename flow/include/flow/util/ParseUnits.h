// Amounts written with a unit, as given on command lines and in knobs: "10MiB", "2h".
#pragma once

#include <cstdint>
#include <string>

#include "flow/util/Optional.h"

// Bytes: a decimal number followed by B, KB, KiB, MB, MiB, GB, GiB, TB or TiB (case-sensitive),
// or by nothing, when `defaultUnit` applies. Absent for anything else, including a sign, white
// space and results that do not fit in 64 bits.
Optional<uint64_t> parseWithUnit(const std::string& text, const std::string& defaultUnit);

// Seconds: a decimal number followed by s, m, h or d, or by nothing (`defaultUnit` applies);
// absent otherwise, under the same rules.
Optional<uint64_t> parseDurationText(const std::string& text, const std::string& defaultUnit);
