// Exclusion texts: what parses to which address and port, what is refused with which trace, the
// stored text form and the order of exclusions.
#include "qvnclient/types/AddressExclusion.h"

#include <string>

#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/AddressExclusion/parse") {
	const IPAddress v4(0x0A000001);
	const IPAddress v6loopback(IPAddress::IPv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
	const struct {
		const char* text;
		AddressExclusion expected;
		const char* description; // of the refusal trace; null when the text is accepted
	} cases[] = {
	    {"10.0.0.1", AddressExclusion(v4), nullptr},
	    {"10.0.0.1:4500", AddressExclusion(v4, 4500), nullptr},
	    {"::1", AddressExclusion(v6loopback), nullptr},
	    {"[::1]:4500", AddressExclusion(v6loopback, 4500), nullptr},
	    {"10.0.0.1:4500:tls", AddressExclusion(), "Address inclusion string should not include `:tls' suffix."},
	    {"no address", AddressExclusion(), "<missing>"},
	    {"", AddressExclusion(), "<missing>"},
	};
	for (const auto& c : cases) {
		TraceEventCapture capture;
		const AddressExclusion parsed = AddressExclusion::parse(StringRef(std::string_view(c.text)));
		ASSERT(parsed == c.expected);
		const auto traces = capture.eventsOfType("AddressExclusionParseError");
		if (!c.description) {
			ASSERT(traces.empty() && parsed.isValid());
			continue;
		}
		ASSERT(traces.size() == 1 && parsed.isEmpty());
		ASSERT(TraceEventCapture::field(traces[0], "String") == c.text);
		ASSERT(TraceEventCapture::field(traces[0], "Description") == c.description);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/AddressExclusion/textAndOrder") {
	const IPAddress a(0x0A010203), b(0x0A010204);
	const IPAddress v6loopback(IPAddress::IPv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
	ASSERT(AddressExclusion(a).toString() == "10.1.2.3");
	ASSERT(AddressExclusion(a, 4500).toString() == "10.1.2.3:4500");
	ASSERT(AddressExclusion(v6loopback, 4500).toString() == "[::1]:4500");
	for (const AddressExclusion& e :
	     {AddressExclusion(a), AddressExclusion(a, 4500), AddressExclusion(v6loopback, 4500)})
		ASSERT(AddressExclusion::parse(StringRef(e.toString())) == e);

	ASSERT(AddressExclusion().isEmpty() && !AddressExclusion(IPAddress(), 1).isEmpty());
	ASSERT(AddressExclusion(a) < AddressExclusion(a, 4500));
	ASSERT(AddressExclusion(a, 4500) < AddressExclusion(b));
	ASSERT(AddressExclusion(b, 9) < AddressExclusion(v6loopback));
	co_return Void();
}
