// printf-style formatting into std::string, for trace details, file names and messages.
#pragma once

#include <cstdarg>
#include <string>

// Formats into `out` (which then holds exactly the result) and returns its length, or -1 on a
// formatting error, leaving `out` unchanged.
int vsformat(std::string& out, const char* fmt, va_list args);

// The formatted text; a formatting error is an internal error.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
