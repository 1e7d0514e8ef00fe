// The JSON text builders.
#include "qvnclient/status/JsonBuilder.h"

#include <cmath>
#include <cstdio>

namespace {

void appendEscaped(std::string& out, std::string_view value) {
	for (char c : value) {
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
		default:
			out += c;
		}
	}
}

} // namespace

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
	appendEscaped(text, value);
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
