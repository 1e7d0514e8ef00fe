// Base64 and base64url over libb64, which codes the standard alphabet. libb64 skips characters
// it does not know and breaks its output into lines, so the text is checked before decoding and
// the line breaks are dropped after encoding.
#include "flow/util/Base64.h"

#include <algorithm>

extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

namespace {

bool isStandardDigit(char c) {
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isUrlDigit(char c) {
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string encodeStandard(std::string_view bytes) {
	std::string text(bytes.size() * 2 + 8, '\0');
	base64_encodestate state;
	base64_init_encodestate(&state);
	int n = base64_encode_block(bytes.data(), int(bytes.size()), text.data(), &state);
	n += base64_encode_blockend(text.data() + n, &state);
	text.resize(size_t(n));
	std::erase(text, '\n');
	return text;
}

// `text` holds only standard digits (and padding at most at its end).
std::string decodeChecked(std::string_view text) {
	std::string bytes(text.size() * 3 / 4 + 3, '\0');
	base64_decodestate state;
	base64_init_decodestate(&state);
	bytes.resize(size_t(base64_decode_block(text.data(), int(text.size()), bytes.data(), &state)));
	return bytes;
}

} // namespace

std::string base64Encode(std::string_view bytes) {
	return encodeStandard(bytes);
}

Optional<std::string> base64Decode(std::string_view text) {
	if (text.size() % 4 != 0) return {};
	size_t digits = text.size();
	for (int pad = 0; pad < 2 && digits > 0 && text[digits - 1] == '='; ++pad)
		--digits;
	if (!std::all_of(text.begin(), text.begin() + digits, isStandardDigit)) return {};
	// A single digit in the last group holds no whole byte.
	if (digits % 4 == 1) return {};
	return decodeChecked(text.substr(0, digits));
}

std::string base64UrlEncode(std::string_view bytes) {
	std::string text = encodeStandard(bytes);
	while (!text.empty() && text.back() == '=')
		text.pop_back();
	std::replace(text.begin(), text.end(), '+', '-');
	std::replace(text.begin(), text.end(), '/', '_');
	return text;
}

Optional<std::string> base64UrlDecode(std::string_view text) {
	if (text.size() % 4 == 1 || !std::all_of(text.begin(), text.end(), isUrlDigit)) return {};
	std::string standard(text);
	std::replace(standard.begin(), standard.end(), '-', '+');
	std::replace(standard.begin(), standard.end(), '_', '/');
	return decodeChecked(standard);
}
