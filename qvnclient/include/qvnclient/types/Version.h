// Version: the signed 64-bit commit version, with its two named values.
#pragma once

#include <cstdint>

using Version = int64_t;

constexpr Version invalidVersion = -1;
// Asks a read for the latest committed version.
constexpr Version latestVersion = -2;
