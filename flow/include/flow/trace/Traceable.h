// Traceable<T>: how a value of type T is turned into text for trace event details and assertion
// reports. A type opts in with a specialization that has `value = true` and a static
// `std::string toString(const T&)`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

template <class T>
struct Traceable {
	static constexpr bool value = false;
};

// Bytes 0x20-0x7e stay as they are (a backslash is doubled); every other byte becomes "\xNN".
std::string toPrintable(std::string_view bytes);

template <class T>
requires std::is_integral_v<T> || std::is_enum_v<T>
struct Traceable<T> {
	static constexpr bool value = true;
	static std::string toString(T v) {
		if constexpr (std::is_enum_v<T>)
			return std::to_string(static_cast<std::underlying_type_t<T>>(v));
		else if constexpr (std::is_same_v<T, bool> || sizeof(T) < sizeof(int))
			return std::to_string(int(v));
		else
			return std::to_string(v);
	}
};

template <>
struct Traceable<double> {
	static constexpr bool value = true;
	static std::string toString(double v); // "%g"
};

template <>
struct Traceable<float> : Traceable<double> {};

template <>
struct Traceable<std::string_view> {
	static constexpr bool value = true;
	static std::string toString(std::string_view v) { return toPrintable(v); }
};
template <>
struct Traceable<std::string> : Traceable<std::string_view> {};
template <>
struct Traceable<const char*> {
	static constexpr bool value = true;
	static std::string toString(const char* v) { return v ? toPrintable(v) : std::string(); }
};
template <>
struct Traceable<char*> : Traceable<const char*> {};
