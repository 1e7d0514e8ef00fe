// XML and JSON trace records, built in one string so each reaches the file in one write.
#include "flow/trace/TraceLogFormatter.h"

#include "flow/trace/Trace.h"
#include "flow/util/Hex.h"

void XmlTraceLogFormatter::escape(std::string& out, std::string_view text) {
	size_t copied = 0;
	for (size_t i = 0; i < text.size(); ++i) {
		const char* replacement;
		switch (text[i]) {
		case '&':
			replacement = "&amp;";
			break;
		case '"':
			replacement = "&quot;";
			break;
		case '<':
			replacement = "&lt;";
			break;
		case '>':
			replacement = "&gt;";
			break;
		case '\r':
		case '\n':
			replacement = " ";
			break;
		case '\0':
			replacement = " ";
			TraceEvent(SevWarnAlways, "StrippedIllegalCharacterFromTraceEvent")
			    .detail("Source", text.substr(copied))
			    .detail("Character", std::string_view("\0", 1));
			break;
		default:
			continue;
		}
		out.append(text.substr(copied, i - copied));
		out += replacement;
		copied = i + 1;
	}
	out.append(text.substr(copied));
}

std::string XmlTraceLogFormatter::formatRecord(const TraceFieldList& fields) const {
	std::string record = "<Event ";
	for (const auto& [name, value] : fields) {
		escape(record, name);
		record += "=\"";
		escape(record, value);
		record += "\" ";
	}
	record += "/>\n";
	return record;
}

void JsonTraceLogFormatter::escape(std::string& out, std::string_view text) {
	for (unsigned char c : text) {
		switch (c) {
		case '\n':
			out += "\\n";
			break;
		case '\r':
			out += "\\r";
			break;
		case '"':
			out += "\\\"";
			break;
		case '\\':
			out += "\\\\";
			break;
		default:
			if (c >= 0x20 && c <= 0x7e) {
				out += char(c);
			} else {
				out += "\\x";
				appendHex(out, c);
			}
		}
	}
}

std::string JsonTraceLogFormatter::formatRecord(const TraceFieldList& fields) const {
	std::string record = "{  ";
	bool first = true;
	for (const auto& [name, value] : fields) {
		if (!first) record += ", ";
		first = false;
		record += '"';
		escape(record, name);
		record += "\": \"";
		escape(record, value);
		record += '"';
	}
	record += " }\n";
	return record;
}
