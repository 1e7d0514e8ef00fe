// Hexadecimal text of bytes.
#include "flow/util/Hex.h"

std::string toHex(const uint8_t* bytes, size_t length, std::string_view separator) {
	std::string text;
	text.reserve(length * (2 + separator.size()));
	for (size_t i = 0; i < length; ++i) {
		if (i) text += separator;
		appendHex(text, bytes[i]);
	}
	return text;
}

int hexDigitValue(char c) {
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}
