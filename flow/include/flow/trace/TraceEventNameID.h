// TraceEventNameID: the record of the trace log's per-severity name metrics - the type and the
// ID (32 lower-case hexadecimal digits) of each event written at that severity.
#pragma once

#include <tuple>

#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"

struct TraceEventNameID {
	static constexpr const char* typeName = "TraceEventNameID";
	static constexpr const char* fieldNames[] = {"name", "id"};

	Standalone<StringRef> name;
	Standalone<StringRef> id;

	auto fieldValues() { return std::tie(name, id); }
};
