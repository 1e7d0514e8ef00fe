// For tests of message formats: a value written as one object-form message (unversioned, as it
// travels in a packet) and a message read back into a value, in place, sharing the bytes' arena.
#pragma once

#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/util/VersionOptions.h"

template <class T>
Standalone<StringRef> writeMessage(const T& value) {
	ObjectWriter writer{ _PresetVersion(currentProtocolVersion()) };
	writer.serialize(value);
	return writer.toStringRef();
}

template <class T>
void readMessage(const Standalone<StringRef>& bytes, T& value) {
	ObjectReader reader(bytes.begin(), bytes.size(), bytes.arena(), _PresetVersion(currentProtocolVersion()));
	reader.deserialize(value);
}

template <class T>
T readMessage(const Standalone<StringRef>& bytes) {
	T value;
	readMessage(bytes, value);
	return value;
}
