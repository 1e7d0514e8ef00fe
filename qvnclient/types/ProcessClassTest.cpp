// Process classes: names both ways, the deprecated "proxy" name, and the stored value in its
// binary and object forms.
#include "qvnclient/types/ProcessClass.h"

#include "flow/serialize/ObjectSerializer.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/ServerList.h"

TEST_CASE("/qvnclient/ProcessClass/names") {
	const struct {
		const char* name;
		ProcessClass::ClassType type;
		const char* printed;
	} cases[] = {
	    {"unset", ProcessClass::UnsetClass, "unset"},
	    {"storage", ProcessClass::StorageClass, "storage"},
	    {"commit_proxy", ProcessClass::CommitProxyClass, "commit_proxy"},
	    {"proxy", ProcessClass::CommitProxyClass, "commit_proxy"},
	    {"consistency_scan", ProcessClass::ConsistencyScanClass, "consistency_scan"},
	    {"sim_http_server", ProcessClass::SimHTTPServerClass, "sim_http_server"},
	    {"default", ProcessClass::InvalidClass, "invalid"},
	    {"", ProcessClass::InvalidClass, "invalid"},
	};
	for (const auto& c : cases) {
		const ProcessClass p(StringRef(std::string_view(c.name)), ProcessClass::DBSource);
		ASSERT(p.classType() == c.type && p.toString() == c.printed && p.sourceString() == "set_class");
	}
	ASSERT(ProcessClass(ProcessClass::ClassType(22), ProcessClass::AutoSource).toString() == "invalid");
	ASSERT(ProcessClass::sourceFromName("configure_auto"_sr) == ProcessClass::AutoSource);
	ASSERT(ProcessClass::sourceFromName("manual"_sr) == ProcessClass::InvalidSource);
	ASSERT(ProcessClass(ProcessClass::UnsetClass, ProcessClass::InvalidSource).sourceString() == "invalid");
	co_return Void();
}

namespace {
// A process class table without members, as an older or newer writer may leave it.
struct MemberlessClass {
	static constexpr FileIdentifier file_identifier = 6697257;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar);
	}
};
} // namespace

TEST_CASE("/qvnclient/ProcessClass/storedValue") {
	const ProcessClass resolution(ProcessClass::ResolutionClass, ProcessClass::AutoSource);
	const Value value = encodeProcessClassValue(resolution);
	ASSERT(value.toString() == std::string("\x01\x00\x01\x62\xb0\x00\x7a\x0e\x03\x00\x01\x00", 12));
	ASSERT(decodeProcessClassValue(value) == resolution);

	// A value whose version carries the object-form flag is read as a message.
	const Value object =
	    ObjectWriter::toValue(resolution, IncludeVersion(currentProtocolVersion().withObjectFormFlag()));
	ASSERT(decodeProcessClassValue(object) == resolution);
	const Value memberless =
	    ObjectWriter::toValue(MemberlessClass(), IncludeVersion(currentProtocolVersion().withObjectFormFlag()));
	ASSERT(decodeProcessClassValue(memberless) ==
	       ProcessClass(ProcessClass::UnsetClass, ProcessClass::CommandLineSource));
	co_return Void();
}
