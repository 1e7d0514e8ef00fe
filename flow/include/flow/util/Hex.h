// Hexadecimal text of bytes (lower case), and the value of one hexadecimal digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Two digits a byte, `separator` between bytes.
std::string toHex(const uint8_t* bytes, size_t length, std::string_view separator = {});
inline std::string toHex(std::string_view bytes, std::string_view separator = {}) {
	return toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), separator);
}

// Appends the byte's two digits.
inline void appendHex(std::string& out, uint8_t byte) {
	constexpr char digits[] = "0123456789abcdef";
	out += digits[byte >> 4];
	out += digits[byte & 0xf];
}

// 0-15 for a digit of either case, -1 for any other character.
int hexDigitValue(char c);
