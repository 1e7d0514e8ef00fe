// The two record formats of trace files: XML (one empty Event element per line inside a Trace
// document) and JSON (one object per line, every value a string). The trace log owns one
// formatter; its writer thread writes the header, one record per event and the footer.
#pragma once

#include <string>
#include <string_view>

#include "flow/util/Reference.h"
#include "flow/trace/TraceFieldList.h"

class ITraceLogFormatter {
public:
	virtual const char* fileExtension() const = 0;
	virtual const char* headerText() const = 0;
	virtual const char* footerText() const = 0;
	virtual std::string formatRecord(const TraceFieldList& fields) const = 0;

	virtual void addReference() = 0;
	virtual void releaseReference() = 0;

protected:
	~ITraceLogFormatter() = default;
};

// Shared by the trace log and its writer thread, so the count is atomic.
class XmlTraceLogFormatter final : public ITraceLogFormatter, public ThreadSafeReferenceCounted<XmlTraceLogFormatter> {
public:
	const char* fileExtension() const override { return "xml"; }
	const char* headerText() const override { return "<?xml version=\"1.0\"?>\r\n<Trace>\r\n"; }
	const char* footerText() const override { return "</Trace>\r\n"; }
	std::string formatRecord(const TraceFieldList& fields) const override;

	// Appends text with & " < > as entities and CR, LF and NUL as spaces; each NUL is traced.
	static void escape(std::string& out, std::string_view text);

	void addReference() override { ThreadSafeReferenceCounted<XmlTraceLogFormatter>::addReference(); }
	void releaseReference() override { ThreadSafeReferenceCounted<XmlTraceLogFormatter>::releaseReference(); }
};

class JsonTraceLogFormatter final : public ITraceLogFormatter,
                                    public ThreadSafeReferenceCounted<JsonTraceLogFormatter> {
public:
	const char* fileExtension() const override { return "json"; }
	const char* headerText() const override { return ""; }
	const char* footerText() const override { return ""; }
	std::string formatRecord(const TraceFieldList& fields) const override;

	// Appends text with \n \r \" \\ escaped and every byte outside 0x20-0x7e as "\xNN". Not strict
	// JSON: trace readers decode "\xNN" as one byte.
	static void escape(std::string& out, std::string_view text);

	void addReference() override { ThreadSafeReferenceCounted<JsonTraceLogFormatter>::addReference(); }
	void releaseReference() override { ThreadSafeReferenceCounted<JsonTraceLogFormatter>::releaseReference(); }
};
