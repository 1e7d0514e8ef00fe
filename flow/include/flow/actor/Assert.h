// Assertion forms. A failed check prints a report to standard error, writes an "InternalError"
// trace event and throws internal_error (4100); under --crash the process aborts instead.
//
// The runtime knob DISABLE_ASSERTS switches off the plain ASSERT (and ASSERT_ABORT) of one line
// number in every file, or of all lines with -1. A switched-off ASSERT lets execution continue
// as if the check had held, so an ASSERT must never be the only thing standing between the code
// and an unsafe step (a second send, a write past a bound, bytes read from a peer): guard such a
// step with UNSTOPPABLE_ASSERT, a comparison form, or an explicit check that refuses it.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "flow/actor/Error.h"
#include "flow/trace/Traceable.h"

Error internalErrorForAssertion(const char* condition, const char* file, int line);
Error internalErrorForComparison(const char* leftText, const std::string& leftValue, const char* op,
                                 const char* rightText, const std::string& rightValue, const char* file, int line);
// Whether DISABLE_ASSERTS switches off the plain assertions of this line; read only after a failure.
bool assertDisabledForLine(int line);

#define ASSERT(condition)                                                                                              \
	do {                                                                                                               \
		if (!(condition) && !assertDisabledForLine(__LINE__)) [[unlikely]]                                             \
			throw internalErrorForAssertion(#condition, __FILE__, __LINE__);                                           \
	} while (false)

// For invariants we believe hold; checked exactly like ASSERT.
#define ASSERT_WE_THINK(condition) ASSERT(condition)

// For places that must not throw (destructors, allocator internals): reports, then aborts.
#define ASSERT_ABORT(condition)                                                                                        \
	do {                                                                                                               \
		if (!(condition) && !assertDisabledForLine(__LINE__)) [[unlikely]] {                                           \
			internalErrorForAssertion(#condition, __FILE__, __LINE__);                                                 \
			std::abort();                                                                                              \
		}                                                                                                              \
	} while (false)

#define UNSTOPPABLE_ASSERT(condition)                                                                                  \
	do {                                                                                                               \
		if (!(condition)) [[unlikely]]                                                                                 \
			throw internalErrorForAssertion(#condition, __FILE__, __LINE__);                                           \
	} while (false)

#define UNREACHABLE() (throw internalErrorForAssertion("unreachable", __FILE__, __LINE__))

template <class T>
class Optional;

// Operand text of a failed comparison: numbers in decimal, enumerations as integers, floating
// point with "%g", texts as they are, an empty Optional as "[not set]".
template <class T>
std::string assertValueText(const T& value) {
	if constexpr (std::is_convertible_v<const T&, std::string_view>)
		return std::string(std::string_view(value));
	else if constexpr (Traceable<T>::value)
		return Traceable<T>::toString(value);
	else
		static_assert(Traceable<T>::value, "a compared operand needs a Traceable<T> specialization");
}

template <class T>
std::string assertValueText(const Optional<T>& value) {
	return value.present() ? assertValueText(value.get()) : std::string("[not set]");
}

// Compares once with the ordinary conversions (so 0xFFFFFFFFu == -1 holds) and throws on failure.
template <class L, class R, class Compare>
void assertComparison(const char* leftText, const L& left, const char* op, const char* rightText, const R& right,
                      Compare compare, const char* file, int line) {
	if (!compare(left, right)) [[unlikely]]
		throw internalErrorForComparison(leftText, assertValueText(left), op, rightText, assertValueText(right), file,
		                                 line);
}

#define ASSERT_EQ(left, right)                                                                                         \
	assertComparison(#left, (left), "==", #right, (right), std::equal_to<>{}, __FILE__, __LINE__)
#define ASSERT_NE(left, right)                                                                                         \
	assertComparison(#left, (left), "!=", #right, (right), std::not_equal_to<>{}, __FILE__, __LINE__)
#define ASSERT_LT(left, right) assertComparison(#left, (left), "<", #right, (right), std::less<>{}, __FILE__, __LINE__)
#define ASSERT_LE(left, right)                                                                                         \
	assertComparison(#left, (left), "<=", #right, (right), std::less_equal<>{}, __FILE__, __LINE__)
#define ASSERT_GT(left, right)                                                                                         \
	assertComparison(#left, (left), ">", #right, (right), std::greater<>{}, __FILE__, __LINE__)
#define ASSERT_GE(left, right)                                                                                         \
	assertComparison(#left, (left), ">=", #right, (right), std::greater_equal<>{}, __FILE__, __LINE__)
