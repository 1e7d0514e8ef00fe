// bytes("..."): a string literal's bytes, embedded NULs included, for golden encodings.
#pragma once

#include <cstddef>
#include <string>

template <size_t N>
std::string bytes(const char (&literal)[N]) {
	return std::string(literal, N - 1);
}
