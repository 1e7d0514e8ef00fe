// The records stored inside blob-granule metadata values: the blob-range change-log entry, the
// cipher keys of a granule file, and the merge-boundary and granule-history records. Written in
// their stored forms by the codecs of BlobGranuleKeys.h.
#pragma once

#include <cstdint>
#include <string>

#include "flow/memory/Arena.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"
#include "flow/memory/VectorRef.h"
#include "flow/serialize/serialize.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Version.h"

// One entry of the blob-range change log: the range changed and the value set on it. Always in
// object form.
struct BlobRangeLogEntry {
	static constexpr FileIdentifier file_identifier = 9774587;

	KeyRangeRef range;
	ValueRef value;

	BlobRangeLogEntry() = default;
	BlobRangeLogEntry(KeyRangeRef range, ValueRef value) : range(range), value(value) {}
	BlobRangeLogEntry(Arena& arena, const BlobRangeLogEntry& from)
	    : range(arena, from.range), value(arena, from.value) {}
	int expectedSize() const { return range.expectedSize() + value.size(); }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, range, value);
	}
};

// One cipher key as a granule file names it.
struct GranuleCipherKeyId {
	int64_t domainId = 0;
	uint64_t baseCipherId = 0;
	uint32_t checkValue = 0;
	uint64_t salt = 0;

	bool operator==(const GranuleCipherKeyId&) const = default;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, domainId, baseCipherId, checkValue, salt);
	}
};

// The keys a granule file was encrypted with: data (text) key, header key, then the IV.
struct GranuleFileCipherInfo {
	GranuleCipherKeyId textKey;
	GranuleCipherKeyId headerKey;
	std::string iv;

	bool operator==(const GranuleFileCipherInfo&) const = default;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, textKey, headerKey, iv);
	}
};

struct MergeBoundaryRecord {
	static constexpr FileIdentifier file_identifier = 557861;

	bool flag = false;

	MergeBoundaryRecord() = default;
	explicit MergeBoundaryRecord(bool flag) : flag(flag) {}
	MergeBoundaryRecord(Arena&, const MergeBoundaryRecord& from) : flag(from.flag) {}
	int expectedSize() const { return 0; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, flag);
	}
};

// A granule's ancestry: its parents' boundary keys and, when known, one version per parent.
struct GranuleHistoryRecord {
	static constexpr FileIdentifier file_identifier = 991434;

	UID granuleId;
	VectorRef<KeyRef> parentBoundaries;
	VectorRef<Version> parentVersions;

	GranuleHistoryRecord() = default;
	GranuleHistoryRecord(Arena& arena, const GranuleHistoryRecord& from)
	    : granuleId(from.granuleId),
	      parentBoundaries(arena, from.parentBoundaries),
	      parentVersions(arena, from.parentVersions) {}
	int expectedSize() const { return parentBoundaries.expectedSize() + parentVersions.expectedSize(); }

	// The object form; the binary form is BinaryForm<GranuleHistoryRecord> below.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, granuleId, parentBoundaries, parentVersions);
	}
};

// The largest list counts of the binary history record (12 bytes a key, 8 a version in memory,
// below 100 MiB): part of the stored format, so fixed rather than computed from this build.
inline constexpr uint32_t maxHistoryBoundaryCount = 8738133;
inline constexpr uint32_t maxHistoryVersionCount = 13107199;

// Granule id, then the boundaries and the versions, each a count and the elements; counts above
// the bounds (or negative) fail with serialization_failed.
template <>
struct BinaryForm<GranuleHistoryRecord> {
	template <class Ar>
	static void save(Ar& ar, const GranuleHistoryRecord& r) {
		binarySave(ar, r.granuleId);
		binarySave(ar, r.parentBoundaries);
		binarySave(ar, r.parentVersions);
	}
	template <class Ar>
	static void load(Ar& ar, GranuleHistoryRecord& r) {
		binaryLoad(ar, r.granuleId);
		loadBounded(ar, r.parentBoundaries, maxHistoryBoundaryCount);
		loadBounded(ar, r.parentVersions, maxHistoryVersionCount);
		checkArchiveVersion(ar);
	}

private:
	template <class Ar, class T>
	static void loadBounded(Ar& ar, VectorRef<T>& list, uint32_t bound) {
		uint32_t count;
		binaryLoad(ar, count);
		if (count > bound || count > uint32_t(ar.remaining())) failSerialization();
		list = VectorRef<T>();
		list.resize(ar.arena(), int(count));
		for (T& element : list)
			binaryLoad(ar, element);
	}
};
