// UID: a 128-bit identifier (two unsigned 64-bit halves) naming processes, events and operations.
// The zero UID means "no identifier".
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

#include "flow/trace/Traceable.h"

class UID {
public:
	constexpr UID() = default;
	constexpr UID(uint64_t first, uint64_t second) : part{first, second} {}

	constexpr uint64_t first() const { return part[0]; }
	constexpr uint64_t second() const { return part[1]; }
	constexpr bool isValid() const { return part[0] || part[1]; }

	// 32 lower-case hex digits: first, then second, each zero-padded to 16.
	std::string toString() const;
	// first alone, 16 lower-case hex digits.
	std::string shortString() const;
	// Parses toString's form; a malformed text is an assertion failure.
	static UID fromString(const std::string& text);
	// Parses toString's form; a malformed text throws operation_failed.
	static UID fromStringChecked(const std::string& text);

	// Ordered by first, then second, both unsigned.
	constexpr auto operator<=>(const UID&) const = default;

private:
	uint64_t part[2] = {0, 0};
};

template <>
struct Traceable<UID> {
	static constexpr bool value = true;
	static std::string toString(const UID& id) { return id.shortString(); }
};

template <>
struct std::hash<UID> {
	size_t operator()(const UID& id) const { return id.first() ^ (id.second() * 0x9E3779B97F4A7C15ULL); }
};
