// The non-template parts of the object form: the per-thread scratch list, vtable computation at
// run time, the reader's failure reports and version options, and the debugging dump.
#include "flow/serialize/ObjectSerializer.h"

#include <cstdio>

#include "flow/trace/Trace.h"

void flatBufferScratchSwap(std::vector<int32_t>& positions) {
	thread_local std::vector<int32_t> scratch;
	scratch.swap(positions);
}

std::vector<uint16_t> computeFlatBufferVTable(int n, const uint32_t* sizesAndAlignments) {
	std::vector<SlotLayout> slots(n);
	for (int i = 0; i < n; ++i)
		slots[i] = SlotLayout{sizesAndAlignments[i], sizesAndAlignments[n + i]};
	std::vector<uint16_t> vtable(n + 2);
	flat_buffers_detail::computeVTableInto(n, slots.data(), vtable.data());
	return vtable;
}

void flatBufferDumpBuffer(const uint8_t* bytes, int length) {
	for (int i = 0; i < length; ++i) {
		if (i % 8 == 0) std::printf("\n%04x: ", i);
		std::printf("%02x ", bytes[i]);
	}
	std::printf("\n");
}

void failMalformedObjectMessage(const char* reason) {
	TraceEvent(SevWarn, "SerializationFailed").detail("Reason", reason).detail("Form", "object");
	throw serialization_failed();
}

void ObjectReader::checkFileIdentifier(FileIdentifier expected) {
	if (length < 8) failMalformedObjectMessage("MessageTooShort");
	const FileIdentifier found = read_file_identifier(data);
	if (found == expected) return;
	ASSERT(version.present());
	TraceEvent(SevError, "MismatchedFileIdentifier").detail("Expected", expected).detail("Read", found);
	ASSERT(false);
}

namespace {
// The message part of a reader's bytes; a negative length is a malformed message.
StringRef messageBytes(const uint8_t* bytes, int length) {
	if (length < 0) failMalformedObjectMessage("NegativeLength");
	return StringRef(bytes, length);
}
} // namespace

StringRef ObjectReader::applyVersionOptions(const uint8_t* bytes, int length, _IncludeVersion) {
	uint64_t header;
	if (length < int(sizeof(header))) failSerialization();
	std::memcpy(&header, bytes, sizeof(header));
	version = checkVersionHeader(header);
	return messageBytes(bytes + sizeof(header), length - int(sizeof(header)));
}

StringRef ObjectReader::applyVersionOptions(const uint8_t* bytes, int length, _Unversioned) {
	return messageBytes(bytes, length);
}

StringRef ObjectReader::applyVersionOptions(const uint8_t* bytes, int length, _PresetVersion preset) {
	version = preset.version;
	return messageBytes(bytes, length);
}

StringRef ObjectReader::applyVersionOptions(const uint8_t* bytes, int length, ProtocolVersion known) {
	version = known;
	return messageBytes(bytes, length);
}
