// Helpers that the client and server knob tables are written in: the draws and fault-injection
// sites of a randomised initialisation, and arithmetic that stays defined for any value a knob can
// be given by name (wrapping integer products, saturating truncation, guarded division).
#pragma once

#include <cstdint>
#include <limits>

namespace knobinit {

double random01();
int randomInt(int min, int maxPlusOne);
int64_t randomInt64(int64_t min, int64_t maxPlusOne);
// Log-uniform in [min, maxPlusOne): small values as likely per decade as large ones.
uint32_t logUniformDraw(uint32_t min, uint32_t maxPlusOne);

// The probability with which an active fault-injection site of the general kind fires.
double firedProbability();

// Whether the site (file, line) of the general kind is active and then, with one draw, fires.
bool knobSiteFires(const char* file, int line, double probability);

// The low 32 bits of `value` as a signed integer.
constexpr int low32(int64_t value) {
	return static_cast<int>(static_cast<uint32_t>(value));
}

// `factor` * `value` formed in 32-bit arithmetic from the low 32 bits of `value`.
constexpr int low32Product(uint32_t factor, int64_t value) {
	return static_cast<int>(factor * static_cast<uint32_t>(value));
}

constexpr int64_t wrapMul(int64_t a, int64_t b) {
	return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
constexpr int64_t wrapAdd(int64_t a, int64_t b) {
	return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t wrapSub(int64_t a, int64_t b) {
	return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// `value` truncated toward zero, saturated to the range of T (NaN gives 0).
template <class T>
T truncate(double value) {
	if (!(value == value)) return 0;
	if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
	if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
	return static_cast<T>(value);
}

// numerator / divisor truncated toward zero; for a divisor that makes the quotient undefined (0,
// or -1 under the smallest numerator) traces SevWarnAlways naming `knob` and returns `fallback`.
int64_t quotientOr(int64_t numerator, int64_t divisor, int64_t fallback, const char* knob);

} // namespace knobinit
