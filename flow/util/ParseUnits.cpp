// Unit parsing. The number is plain decimal digits: a sign or leading white space would let
// "-1MiB" wrap into a huge amount, so both are refused, and so is a product that overflows.
#include "flow/util/ParseUnits.h"

namespace {

struct Unit {
	const char* name;
	uint64_t factor;
};

constexpr Unit byteUnits[] = {
    {"B", 1},
    {"KB", 1000},
    {"KiB", uint64_t(1) << 10},
    {"MB", 1000000},
    {"MiB", uint64_t(1) << 20},
    {"GB", 1000000000},
    {"GiB", uint64_t(1) << 30},
    {"TB", 1000000000000},
    {"TiB", uint64_t(1) << 40},
};

constexpr Unit durationUnits[] = {
    {"s", 1},
    {"m", 60},
    {"h", 3600},
    {"d", 86400},
};

template <size_t N>
Optional<uint64_t> parseAmount(const std::string& text, const std::string& defaultUnit, const Unit (&units)[N]) {
	size_t digits = 0;
	uint64_t number = 0;
	for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
		if (__builtin_mul_overflow(number, uint64_t(10), &number) ||
		    __builtin_add_overflow(number, uint64_t(text[digits] - '0'), &number))
			return {};
	}
	if (digits == 0) return {};
	std::string unit = digits < text.size() ? text.substr(digits) : defaultUnit;
	for (const Unit& u : units) {
		uint64_t amount;
		if (unit == u.name && !__builtin_mul_overflow(number, u.factor, &amount)) return amount;
	}
	return {};
}

} // namespace

Optional<uint64_t> parseWithUnit(const std::string& text, const std::string& defaultUnit) {
	return parseAmount(text, defaultUnit, byteUnits);
}

Optional<uint64_t> parseDurationText(const std::string& text, const std::string& defaultUnit) {
	return parseAmount(text, defaultUnit, durationUnits);
}
