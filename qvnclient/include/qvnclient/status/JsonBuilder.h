// JsonBuilderObject and JsonArrayBuilder: JSON text written member by member, without any white
// space, for status documents and backup descriptions. Strings escape only '"', '\' and the five
// short control escapes; every other byte is copied unchanged. Doubles print with "%g", an
// infinity as 1e99 and a NaN as -999.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

// Appends `value` as the inside of a JSON string: '"', '\\' and the five short control escapes;
// with `escapeOtherBytes` every other byte outside printable ASCII becomes \u00XX, else it is
// copied unchanged.
void appendJsonEscaped(std::string& out, std::string_view value, bool escapeOtherBytes = false);

class JsonBuilderObject {
public:
	JsonBuilderObject() : text("{"), closing("}") {}

	void setKey(std::string_view key, std::string_view value);
	void setKey(std::string_view key, const char* value) { setKey(key, std::string_view(value)); }
	void setKey(std::string_view key, const std::string& value) { setKey(key, std::string_view(value)); }
	void setKey(std::string_view key, bool value);
	template <std::integral T>
	requires(!std::same_as<T, bool>) void setKey(std::string_view key, T value) {
		writeKey(key);
		text += std::to_string(value);
	}
	void setKey(std::string_view key, double value);
	void setKey(std::string_view key, const JsonBuilderObject& value);

	// Another builder's text and its closing.
	void addContents(const JsonBuilderObject& other);
	std::string getJson() const { return text + closing; }
	bool empty() const { return members == 0; }

protected:
	JsonBuilderObject(std::string opening, std::string closing)
	    : text(std::move(opening)), closing(std::move(closing)) {}
	void writeKey(std::string_view key);

	std::string text;
	std::string closing;
	int members = 0;
};

class JsonArrayBuilder : public JsonBuilderObject {
public:
	JsonArrayBuilder() : JsonBuilderObject("[", "]") {}
	void push_back(const JsonBuilderObject& element);
};

// The text of a double as the builders write it.
std::string jsonDoubleText(double value);
