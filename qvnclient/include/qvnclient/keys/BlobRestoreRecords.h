// The two values that drive a restore from blob granules, both keyed by the range restored: the
// restore's status and its arguments. Written in binary form; the readers also take the object
// form when the stored version carries the object-form flag.
#pragma once

#include <cstdint>

#include "flow/memory/Arena.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Optional.h"
#include "flow/serialize/Serializer.h"
#include "flow/memory/StringRef.h"
#include "flow/memory/VectorRef.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/Version.h"

struct BlobRestoreCommandRecord {
	static constexpr FileIdentifier file_identifier = 378657;

	// The stage the restore has reached; a restore does not start over one at 5 or below.
	int32_t phase = 0;
	int32_t secondNumber = 0;
	VectorRef<int64_t> values;
	Optional<StringRef> text;

	BlobRestoreCommandRecord() = default;
	BlobRestoreCommandRecord(Arena& arena, const BlobRestoreCommandRecord& from)
	    : phase(from.phase),
	      secondNumber(from.secondNumber),
	      values(arena, from.values),
	      text(from.text.present() ? Optional<StringRef>(StringRef(arena, from.text.get())) : Optional<StringRef>()) {}
	int expectedSize() const { return values.expectedSize() + (text.present() ? text.get().size() : 0); }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, phase, secondNumber, values, text);
	}
};

struct BlobRestoreArgsRecord {
	static constexpr FileIdentifier file_identifier = 947689;

	Optional<Version> targetVersion;

	BlobRestoreArgsRecord() = default;
	BlobRestoreArgsRecord(Arena&, const BlobRestoreArgsRecord& from) : targetVersion(from.targetVersion) {}
	int expectedSize() const { return 0; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, targetVersion);
	}
};

Value encodeBlobRestoreCommandValue(const BlobRestoreCommandRecord& record);
Standalone<BlobRestoreCommandRecord> decodeBlobRestoreCommandValue(ValueRef value);
Value encodeBlobRestoreArgsValue(const BlobRestoreArgsRecord& record);
Standalone<BlobRestoreArgsRecord> decodeBlobRestoreArgsValue(ValueRef value);
