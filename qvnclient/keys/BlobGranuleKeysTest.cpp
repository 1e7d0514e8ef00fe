// Blob-granule metadata codecs by example: key layouts and their order, the versionstamped
// values, the codec invariants, the granule file forms and the records inside the values.
#include "qvnclient/keys/BlobGranuleKeys.h"

#include <string>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {
// Sets the granule-file logical-size knob for a scope.
class ScopedLogicalSize {
public:
	explicit ScopedLogicalSize(bool on) : saved(CLIENT_KNOBS->ENABLE_BLOB_GRANULE_FILE_LOGICAL_SIZE) { set(on); }
	~ScopedLogicalSize() { set(saved); }

private:
	static void set(bool on) { const_cast<ClientKnobs&>(*CLIENT_KNOBS).ENABLE_BLOB_GRANULE_FILE_LOGICAL_SIZE = on; }
	bool saved;
};

std::string hex8(uint64_t v) {
	return std::string(reinterpret_cast<const char*>(&v), 8);
}
} // namespace

TEST_CASE("/qvnclient/BlobGranuleKeys/keys") {
	const UID granule(1, 2);
	const Key delta = encodeBlobGranuleFileKey(granule, 5, 'D');
	ASSERT_EQ(delta.size(), 7 + 16 + 8 + 1);
	ASSERT(delta < encodeBlobGranuleFileKey(granule, 5, 'S') &&
	       encodeBlobGranuleFileKey(granule, 5, 'S') < encodeBlobGranuleFileKey(granule, 256, 'D'));
	const auto [id, version, type] = decodeBlobGranuleFileKey(delta);
	ASSERT(id == granule && version == 5 && type == 'D');
	ASSERT_EQ(errorCodeOf([&] { encodeBlobGranuleFileKey(granule, 5, 'X'); }), error_code_internal_error);
	const KeyRange files = encodeBlobGranuleFileKeyRange(granule);
	ASSERT(files.contains(delta) && !files.contains(encodeBlobGranuleFileKey(UID(1, 3), 0, 'D')));

	const auto [first, second] = decodeBlobGranuleSplitKey(encodeBlobGranuleSplitKey(UID(3, 4), UID(5, 6)));
	ASSERT(first == UID(3, 4) && second == UID(5, 6));
	ASSERT(encodeBlobGranuleSplitKeyRange(UID(3, 4)).contains(encodeBlobGranuleSplitKey(UID(3, 4), UID(9, 9))));
	ASSERT(decodeBlobGranuleMergeKey(encodeBlobGranuleMergeKey(UID(7, 8))) == UID(7, 8));
	ASSERT(encodeBlobGranuleMergeBoundaryKey("b"_sr) == "\xff\x02/bgmergebounds/b"_sr);
	ASSERT(encodeBlobGranuleLockKey(KeyRangeRef("a"_sr, "b"_sr)).startsWith(blobGranuleLockKeys.begin));

	const KeyRangeRef range("a"_sr, "c"_sr);
	const auto [historyRange, historyVersion] = decodeBlobGranuleHistoryKey(encodeBlobGranuleHistoryKey(range, 42));
	ASSERT(historyRange == range && historyVersion == 42);
	const KeyRange history = encodeBlobGranuleHistoryKeyRange(range);
	ASSERT(history.contains(encodeBlobGranuleHistoryKey(range, 0)));
	ASSERT(!history.contains(encodeBlobGranuleHistoryKey(range, std::numeric_limits<Version>::max())));

	const Key logKey = encodeBlobRangeChangeLogKey(0x0102);
	ASSERT(logKey == StringRef(std::string("\xff\x02/blobRangeLog/") + std::string("\0\0\0\0\0\0\x01\x02", 8)));
	ASSERT_EQ(errorCodeOf([&] { decodeBlobGranuleMergeKey("\xff\x02"_sr); }), error_code_internal_error);

	ASSERT(!isBlobRangeActive(""_sr) && isBlobRangeActive("1"_sr) && isBlobRangeActive("0"_sr));
	co_return Void();
}

TEST_CASE("/qvnclient/BlobGranuleKeys/values") {
	ASSERT(decodeBlobManagerEpochValue(encodeBlobManagerEpochValue(77)) == 77);
	ASSERT(decodeBlobGranuleMappingValue(encodeBlobGranuleMappingValue(UID(1, 2))) == UID(1, 2));
	const auto [a, b, lockId] = decodeBlobGranuleLockValue(encodeBlobGranuleLockValue(3, 4, UID(5, 6)));
	ASSERT(a == 3 && b == 4 && lockId == UID(5, 6));
	const auto [purgeVersion, purgeRange, force] =
	    decodeBlobGranulePurgeValue(encodeBlobGranulePurgeValue(9, KeyRangeRef("a"_sr, "b"_sr), true));
	ASSERT(purgeVersion == 9 && purgeRange == KeyRangeRef("a"_sr, "b"_sr) && force);

	// As encoded the split value ends in the placeholder and its offset (8 + 4).
	const Value split = encodeBlobGranuleSplitValue(2);
	ASSERT(split.substr(split.size() - 14) == StringRef(std::string(10, '\0') + std::string("\x0c\0\0\0", 4)));
	// As stored, the versionstamp (big-endian commit version and two more bytes) replaces both.
	const std::string stored = split.substr(0, 12).toString() + std::string("\0\0\0\0\0\0\x01\x00\xaa\xbb", 10);
	const auto [state, splitVersion] = decodeBlobGranuleSplitValue(StringRef(stored));
	ASSERT(state == 2 && splitVersion == 256);

	// n parents: n + 1 boundaries and n start versions.
	const std::vector<UID> parents = {UID(1, 1), UID(2, 2)};
	const std::vector<Key> bounds2 = {"a"_sr, "b"_sr}, bounds3 = {"a"_sr, "b"_sr, "c"_sr};
	const KeyRangeRef mergeRange("a"_sr, "c"_sr);
	ASSERT_EQ(errorCodeOf([&] {
		          encodeBlobGranuleMergeValue(mergeRange, parents, bounds2, {1, 2});
	          }),
	          error_code_internal_error);
	ASSERT_EQ(errorCodeOf([&] { encodeBlobGranuleMergeValue(mergeRange, parents, bounds3, {1}); }),
	          error_code_internal_error);
	const Value merge = encodeBlobGranuleMergeValue(mergeRange, parents, bounds3, {1, 2});
	const std::string mergeStored =
	    merge.substr(0, merge.size() - 14).toString() + std::string("\0\0\0\0\0\0\0\x07\0\0", 10);
	const BlobGranuleMergeValue back = decodeBlobGranuleMergeValue(StringRef(mergeStored));
	ASSERT(back.mergeRange == mergeRange && back.mergeVersion == 7 && back.parentGranuleIDs == parents);
	ASSERT(back.parentGranuleRanges == bounds3 && back.parentGranuleStartVersions == std::vector<Version>({1, 2}));

	ASSERT(decodeBlobGranuleMergeBoundaryValue(encodeBlobGranuleMergeBoundaryValue(MergeBoundaryRecord(true))).flag);
	ASSERT(encodeBlobGranuleMergeBoundaryValue(MergeBoundaryRecord(true)).substr(8) == "\x01"_sr);
	co_return Void();
}

TEST_CASE("/qvnclient/BlobGranuleKeys/records") {
	// History: granule id, boundaries, versions; parent versions empty or one fewer.
	Standalone<GranuleHistoryRecord> history;
	history.granuleId = UID(1, 2);
	history.parentBoundaries.pushBackCopy(history.arena(), "a"_sr);
	history.parentBoundaries.pushBackCopy(history.arena(), "bb"_sr);
	history.parentVersions.push_back(history.arena(), 5);
	const Value historyValue = encodeBlobGranuleHistoryValue(history);
	ASSERT_EQ(historyValue.size(), 8 + 16 + 4 + (4 + 1) + (4 + 2) + 4 + 8);
	const auto historyBack = decodeBlobGranuleHistoryValue(historyValue);
	ASSERT(historyBack.granuleId == UID(1, 2) && historyBack.parentBoundaries.size() == 2);
	ASSERT(historyBack.parentBoundaries[1] == "bb"_sr && historyBack.parentVersions[0] == 5);
	history.parentVersions.push_back(history.arena(), 6);
	ASSERT_EQ(errorCodeOf([&] { encodeBlobGranuleHistoryValue(history); }), error_code_internal_error);
	history.parentVersions = VectorRef<Version>();
	ASSERT(decodeBlobGranuleHistoryValue(encodeBlobGranuleHistoryValue(history)).parentVersions.empty());
	// Counts above the fixed bounds are refused.
	for (uint32_t count : {maxHistoryBoundaryCount + 1, uint32_t(-1)}) {
		const std::string bad =
		    historyValue.substr(0, 8 + 16).toString() + std::string(reinterpret_cast<char*>(&count), 4);
		ASSERT_EQ(errorCodeOf([&] { decodeBlobGranuleHistoryValue(StringRef(bad)); }), error_code_serialization_failed);
	}

	// The readers also take the object form when the version carries its flag.
	const Value objectForm = ObjectWriter::toValue(MergeBoundaryRecord(false),
	                                               IncludeVersion(currentProtocolVersion().withObjectFormFlag()));
	ASSERT(!decodeBlobGranuleMergeBoundaryValue(objectForm).flag);
	const Value objectTrue =
	    ObjectWriter::toValue(MergeBoundaryRecord(true), IncludeVersion(currentProtocolVersion().withObjectFormFlag()));
	ASSERT(decodeBlobGranuleMergeBoundaryValue(objectTrue).flag);

	// Change-log entries: an unflagged version, then always the object form.
	for (const KeyRange& range : {KeyRange(KeyRangeRef("a"_sr, "b"_sr)), rangeOfKey("k"_sr)}) {
		for (const char* value : {"1", ""}) {
			const Value logValue =
			    encodeBlobRangeChangeLogValue(BlobRangeLogEntry(range, StringRef(std::string_view(value))));
			ASSERT(logValue.substr(0, 8) == StringRef(hex8(0x0E7A00B072000000ULL)));
			const auto entry = decodeBlobRangeChangeLogValue(logValue);
			ASSERT(entry.range == range && entry.value == StringRef(std::string_view(value)));
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/BlobGranuleKeys/fileValues") {
	GranuleFileCipherInfo cipher;
	cipher.textKey = {1, 2, 3, 4};
	cipher.headerKey = {5, 6, 7, 8};
	{
		ScopedLogicalSize off(false);
		const Value plain = encodeBlobGranuleFileValue("f"_sr, 10, 20, 30, 99, {});
		// Version, name, three numbers and the absent-cipher byte: no logical size.
		ASSERT(plain.substr(0, 8) == StringRef(hex8(0x0E7A00B071010000ULL)));
		ASSERT_EQ(plain.size(), 8 + 5 + 24 + 1);
		ASSERT(plain[plain.size() - 1] == 0);
		const BlobGranuleFileValue back = decodeBlobGranuleFileValue(plain);
		ASSERT(back.fileName == "f"_sr && back.offset == 10 && back.length == 20 && back.fullFileLength == 30);
		ASSERT(back.logicalSize == 20 && !back.cipherInfo.present());
		// A present cipher record with an empty IV is 1 + 56 + 4 bytes.
		const Value ciphered = encodeBlobGranuleFileValue("f"_sr, 10, 20, 30, 99, cipher);
		ASSERT_EQ(ciphered.size(), 8 + 5 + 24 + 1 + 56 + 4);
		ASSERT(decodeBlobGranuleFileValue(ciphered).cipherInfo == Optional<GranuleFileCipherInfo>(cipher));
	}
	ScopedLogicalSize on(true);
	cipher.iv = "iv";
	const Value withSize = encodeBlobGranuleFileValue("f"_sr, 10, 20, 30, 99, cipher);
	ASSERT(withSize.substr(0, 8) == StringRef(hex8(0x0E7A00B072000000ULL)));
	const BlobGranuleFileValue back = decodeBlobGranuleFileValue(withSize);
	ASSERT(back.logicalSize == 99 && back.cipherInfo.get().iv == "iv");
	co_return Void();
}
