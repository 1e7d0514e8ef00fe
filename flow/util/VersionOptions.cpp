// Checks of the protocol versions that archives take: version headers, preset versions, and the
// failure of a read that runs out of bytes.
#include "flow/util/VersionOptions.h"

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

_IncludeVersion::_IncludeVersion(ProtocolVersion defaultVersion) : version(defaultVersion) {
	ASSERT(defaultVersion.isValid());
}

void failSerialization() {
	UNSTOPPABLE_ASSERT(!(g_network && g_network->isSimulated()));
	TraceEvent("SerializationFailed").backtrace();
	throw serialization_failed();
}

void setReadProtocolVersion(ProtocolVersion* target, ProtocolVersion v) {
	*target = v;
	if (!v.isValid()) failSerialization();
}

ProtocolVersion checkVersionHeader(uint64_t version) {
	const ProtocolVersion v(version);
	const char* rejection = nullptr;
	Severity severity = SevWarnAlways;
	if (!v.isValid()) {
		rejection = "InvalidSerializationVersion";
	} else if (v.plainVersion() >= firstFutureProtocolVersion) {
		rejection = "FutureProtocolVersion";
		severity = SevError;
	}
	if (rejection) {
		TraceEvent(severity, rejection)
		    .error(incompatible_protocol_version())
		    .detailf("Version", "%llx", (unsigned long long)version);
		throw incompatible_protocol_version();
	}
	return v;
}
