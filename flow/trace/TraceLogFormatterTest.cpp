// The XML and JSON records byte for byte, their escaping, headers and footers.
#include "flow/trace/TraceLogFormatter.h"

#include "flow/actor/Assert.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

TraceFieldList listOf(std::initializer_list<std::pair<std::string, std::string>> pairs) {
	TraceFieldList fields;
	for (const auto& [name, value] : pairs)
		fields.append(name, value);
	return fields;
}

struct FormatCase {
	TraceFieldList fields;
	std::string xml;
	std::string json;
};

} // namespace

TEST_CASE("/flow/TraceLogFormatter/records") {
	using namespace std::string_literals;
	// clang-format off
	const std::vector<FormatCase> cases = {
		{ listOf({}), "<Event />\n", "{   }\n" },
		{ listOf({ { "Severity", "10" }, { "Type", "A<B" } }),
		  "<Event Severity=\"10\" Type=\"A&lt;B\" />\n",
		  "{  \"Severity\": \"10\", \"Type\": \"A<B\" }\n" },
		{ listOf({ { "E", "" } }), "<Event E=\"\" />\n", "{  \"E\": \"\" }\n" },
		{ listOf({ { "T", "A\tB" } }), "<Event T=\"A\tB\" />\n", "{  \"T\": \"A\\x09B\" }\n" },
		{ listOf({ { "V", "a&\"<>'b" } }),
		  "<Event V=\"a&amp;&quot;&lt;&gt;'b\" />\n",
		  "{  \"V\": \"a&\\\"<>'b\" }\n" },
		{ listOf({ { "V", "x\r\ny" } }), "<Event V=\"x  y\" />\n", "{  \"V\": \"x\\r\\ny\" }\n" },
		{ listOf({ { "V", "\\/" } }), "<Event V=\"\\/\" />\n", "{  \"V\": \"\\\\/\" }\n" },
		{ listOf({ { "V", "\x7f\xc3\xa9" } }), "<Event V=\"\x7f\xc3\xa9\" />\n", "{  \"V\": \"\\x7f\\xc3\\xa9\" }\n" },
		{ listOf({ { "N\"<", "v" } }), "<Event N&quot;&lt;=\"v\" />\n", "{  \"N\\\"<\": \"v\" }\n" },
	};
	// clang-format on
	XmlTraceLogFormatter xml;
	JsonTraceLogFormatter json;
	for (const FormatCase& c : cases) {
		ASSERT_EQ(xml.formatRecord(c.fields), c.xml);
		ASSERT_EQ(json.formatRecord(c.fields), c.json);
	}
	ASSERT_EQ(std::string(xml.headerText()), "<?xml version=\"1.0\"?>\r\n<Trace>\r\n");
	ASSERT_EQ(std::string(xml.footerText()), "</Trace>\r\n");
	ASSERT_EQ(std::string(json.headerText()), "");
	ASSERT_EQ(std::string(json.footerText()), "");
	ASSERT_EQ(std::string(xml.fileExtension()), "xml");
	ASSERT_EQ(std::string(json.fileExtension()), "json");
	co_return Void();
}

// A NUL becomes a space in XML, and each one is traced with the rest of the text.
TEST_CASE("/flow/TraceLogFormatter/nul") {
	TraceEventCapture capture;
	TraceFieldList fields = listOf({{"V", std::string("a\0b\0c", 5)}});
	ASSERT_EQ(XmlTraceLogFormatter().formatRecord(fields), "<Event V=\"a b c\" />\n");
	ASSERT_EQ(JsonTraceLogFormatter().formatRecord(fields), "{  \"V\": \"a\\x00b\\x00c\" }\n");
	auto events = capture.eventsOfType("StrippedIllegalCharacterFromTraceEvent");
	ASSERT_EQ(events.size(), 2u);
	ASSERT_EQ(TraceEventCapture::field(events[0], "Source"), "a\\x00b\\x00c");
	ASSERT_EQ(TraceEventCapture::field(events[1], "Source"), "b\\x00c");
	ASSERT_EQ(TraceEventCapture::field(events[0], "Character"), "\\x00");
	ASSERT_EQ(TraceEventCapture::field(events[0], "Severity"), "30");
	co_return Void();
}
