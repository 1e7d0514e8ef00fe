// Test vectors written as hex text: hex to bytes and back (lower case, no separators; spaces in
// the input are skipped).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<uint8_t> hexBytes(std::string_view hex) {
	auto nibble = [](char c) -> int {
		if (c >= '0' && c <= '9') return c - '0';
		if (c >= 'a' && c <= 'f') return c - 'a' + 10;
		if (c >= 'A' && c <= 'F') return c - 'A' + 10;
		return -1;
	};
	std::vector<uint8_t> bytes;
	int high = -1;
	for (char c : hex) {
		int n = nibble(c);
		if (n < 0) continue;
		if (high < 0) {
			high = n;
		} else {
			bytes.push_back(uint8_t(high << 4 | n));
			high = -1;
		}
	}
	return bytes;
}

inline std::string hexText(const uint8_t* bytes, size_t length) {
	static const char digits[] = "0123456789abcdef";
	std::string text;
	for (size_t i = 0; i < length; ++i) {
		text += digits[bytes[i] >> 4];
		text += digits[bytes[i] & 15];
	}
	return text;
}
