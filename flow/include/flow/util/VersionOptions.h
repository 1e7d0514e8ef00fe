// The version options every writer and reader is built with, and the checks that a protocol
// version passes before an archive takes it: _IncludeVersion (an 8-byte version opens the value),
// _Unversioned (no header, version 0) and _PresetVersion (a version the caller knows, no header).
#pragma once

#include <cstdint>

#include "flow/util/ProtocolVersion.h"

// Versions read from a header must stay below this plain version.
inline constexpr uint64_t firstFutureProtocolVersion = 0x0E7A00B075000000ULL;

// Stores v into *target and accepts it when valid; otherwise, outside simulation, traces
// "SerializationFailed" and throws serialization_failed (an assertion failure in simulation).
void setReadProtocolVersion(ProtocolVersion* target, ProtocolVersion v);

// The check of a version read from a header: "InvalidSerializationVersion" (severity 30) at or
// below the oldest valid version, "FutureProtocolVersion" (severity 40) at or above the first
// future one, both throwing incompatible_protocol_version. Returns the version, flags kept.
ProtocolVersion checkVersionHeader(uint64_t version);

// Traces "SerializationFailed" (with a backtrace) and throws serialization_failed; in a simulated
// process a failed read is a bug, reported as an internal error instead.
[[noreturn]] void failSerialization();

struct _IncludeVersion {
	ProtocolVersion version;
	explicit _IncludeVersion(ProtocolVersion defaultVersion);
};

struct _Unversioned {};

struct _PresetVersion {
	ProtocolVersion version;
	explicit _PresetVersion(ProtocolVersion v) { setReadProtocolVersion(&version, v); }
};

inline _IncludeVersion IncludeVersion(ProtocolVersion defaultVersion = currentProtocolVersion()) {
	return _IncludeVersion(defaultVersion);
}
inline _Unversioned Unversioned() {
	return {};
}
inline _PresetVersion PresetVersion(ProtocolVersion v) {
	return _PresetVersion(v);
}
