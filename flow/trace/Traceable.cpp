// Text forms shared by trace details and assertion reports.
#include "flow/trace/Traceable.h"

#include <cstdio>

#include "flow/util/Hex.h"

std::string toPrintable(std::string_view bytes) {
	std::string text;
	text.reserve(bytes.size());
	for (unsigned char c : bytes) {
		if (c == '\\') {
			text += "\\\\";
		} else if (c >= 0x20 && c <= 0x7e) {
			text += char(c);
		} else {
			text += "\\x";
			appendHex(text, c);
		}
	}
	return text;
}

std::string Traceable<double>::toString(double v) {
	char text[32];
	snprintf(text, sizeof(text), "%g", v);
	return text;
}
