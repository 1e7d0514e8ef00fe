// The JSON text builders.
#include "qvnclient/status/JsonBuilder.h"

#include <cmath>
#include <cstdio>

void appendJsonEscaped(std::string& out, std::string_view value, bool escapeOtherBytes) {
	static constexpr char upperHex[] = "0123456789ABCDEF";
	const auto copiedAsIs = [escapeOtherBytes](unsigned char byte) {
		return byte != '"' && byte != '\\' && byte >= 0x20 && (!escapeOtherBytes || byte <= 0x7E);
	};
	for (size_t at = 0; at < value.size(); ++at) {
		// Runs that need no escape go over in one piece.
		size_t run = at;
		while (run < value.size() && copiedAsIs(static_cast<unsigned char>(value[run])))
			++run;
		out.append(value.data() + at, run - at);
		if (run == value.size()) break;
		at = run;
		const char c = value[at];
		switch (c) {
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		case '\b':
			out += "\\b";
			break;
		case '\t':
			out += "\\t";
			break;
		case '\n':
			out += "\\n";
			break;
		case '\f':
			out += "\\f";
			break;
		case '\r':
			out += "\\r";
			break;
		default: {
			const auto byte = static_cast<unsigned char>(c);
			if (!escapeOtherBytes) {
				out += c;
			} else {
				out += "\\u00";
				out += upperHex[byte >> 4];
				out += upperHex[byte & 15];
			}
		}
		}
	}
}

std::string jsonDoubleText(double value) {
	if (std::isnan(value)) return "-999";
	if (std::isinf(value)) return "1e99";
	char text[64];
	std::snprintf(text, sizeof(text), "%g", value);
	return text;
}

void JsonBuilderObject::writeKey(std::string_view key) {
	if (members++) text += ',';
	text += '"';
	text += key;
	text += "\":";
}

void JsonBuilderObject::setKey(std::string_view key, std::string_view value) {
	writeKey(key);
	text += '"';
	appendJsonEscaped(text, value);
	text += '"';
}

void JsonBuilderObject::setKey(std::string_view key, bool value) {
	writeKey(key);
	text += value ? "true" : "false";
}

void JsonBuilderObject::setKey(std::string_view key, double value) {
	writeKey(key);
	text += jsonDoubleText(value);
}

void JsonBuilderObject::setKey(std::string_view key, const JsonBuilderObject& value) {
	writeKey(key);
	addContents(value);
}

void JsonBuilderObject::addContents(const JsonBuilderObject& other) {
	text += other.text;
	text += other.closing;
}

void JsonArrayBuilder::push_back(const JsonBuilderObject& element) {
	if (members++) text += ',';
	addContents(element);
}
