// Test vectors written as hex text: the bytes of a hex string, characters that are not hex digits
// (spaces) skipped. The other direction is flow's toHex.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "flow/util/Hex.h"

inline std::vector<uint8_t> hexBytes(std::string_view hex) {
	std::vector<uint8_t> bytes;
	int high = -1;
	for (char c : hex) {
		const int n = hexDigitValue(c);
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
