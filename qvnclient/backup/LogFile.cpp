// Mutation-log block, key and value decoding, and the version filter.
#include "qvnclient/backup/LogFile.h"

#include <cstring>
#include <map>
#include <string>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"
#include "flow/util/BigEndian.h"
#include "flow/util/Optional.h"
#include "qvnclient/backup/BackupLogKeys.h"
#include "qvnclient/backup/BackupLogValueDecoder.h"
#include "qvnclient/backup/BlockReader.h"

namespace {

constexpr int LOG_KEY_SIZE = 1 + 8 + 4;

[[noreturn]] void failedCheck(const char* condition) {
	TraceEvent(SevError, "AssertionFailed").detail("Condition", condition);
	throw internal_error();
}

uint64_t readLE64(const uint8_t* p) {
	uint64_t v = 0;
	for (int i = 7; i >= 0; --i)
		v = (v << 8) | p[i];
	return v;
}

uint32_t readLE32(const uint8_t* p) {
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Framing checks of a log value, in the order the decoder makes them; the length field.
uint32_t checkLogValueFraming(BlockReader& reader) {
	const int64_t protocol = int64_t(readLE64(reader.consume(8)));
	if (protocol <= int64_t(BACKUP_LOG_VALUE_MIN_PROTOCOL)) throw incompatible_protocol_version();
	return readLE32(reader.consume(4));
}

bool rangeMapHasMarkedRange(const KeyRangeMap<int>& ranges, KeyRangeRef range) {
	for (auto& r : ranges.intersectingRanges(range))
		if (r.cvalue() == 1) return true;
	return false;
}

bool mutationTouchesRanges(const MutationRef& m, const KeyRangeMap<int>& ranges) {
	if (MutationRef::isSingleKeyType(m.type)) {
		Arena arena;
		return rangeMapHasMarkedRange(ranges, singleKeyRange(m.param1, arena));
	}
	if (m.type != MutationRef::ClearRange) failedCheck("false");
	if (m.param2 < m.param1) throw inverted_range();
	return rangeMapHasMarkedRange(ranges, KeyRangeRef(m.param1, m.param2));
}

struct LogVersionGroup {
	std::vector<KeyValueRef> pairs;
	std::string text;
	int32_t lastPart = -1;

	void add(const KeyValueRef& pair, int32_t part) {
		if (part == lastPart + 1) {
			lastPart = part;
			text.append(reinterpret_cast<const char*>(pair.value.begin()), size_t(pair.value.size()));
		} else {
			// No part number is -1, so a group once out of order stays so.
			lastPart = -2;
			text.clear();
		}
		pairs.push_back(pair);
	}

	bool isComplete() const {
		if (lastPart < 0) return false;
		BlockReader reader(StringRef(text), restore_corrupted_data);
		return checkLogValueFraming(reader) == uint32_t(text.size() - 12);
	}

	bool touchesRanges(const KeyRangeMap<int>& ranges) const {
		for (const MutationRef& m : decodeLogValue(StringRef(text)))
			if (m.type == MutationRef::Encrypted || mutationTouchesRanges(m, ranges)) return true;
		return false;
	}
};

} // namespace

Standalone<VectorRef<KeyValueRef>> decodeLogFileBlockData(Standalone<StringRef> block) {
	Standalone<VectorRef<KeyValueRef>> results(VectorRef<KeyValueRef>(), block.arena());
	BlockReader reader(block, restore_corrupted_data);
	if (reader.consumeInt32LE() != BACKUP_AGENT_MLOG_VERSION) throw restore_unsupported_file_version();
	while (!reader.eof() && reader.peekByte() != 0xFF) {
		const StringRef key = reader.consumeString();
		const StringRef value = reader.consumeString();
		results.push_back(results.arena(), KeyValueRef(key, value));
	}
	while (!reader.eof()) {
		if (reader.peekByte() != 0xFF) throw restore_corrupted_data_padding();
		reader.consume(1);
	}
	return results;
}

std::pair<Version, int32_t> decodeLogKey(StringRef key) {
	// Keys come from files: checked whether or not assertions are compiled in.
	if (key.size() != LOG_KEY_SIZE) failedCheck("key.size() == sizeof(uint8_t) + sizeof(Version) + sizeof(int32_t)");
	const uint8_t hash = key[0];
	const Version version = Version(readBigEndian<uint64_t>(key.begin() + 1));
	const int32_t part = int32_t(readBigEndian<uint32_t>(key.begin() + 9));
	if (mutationLogHashOfVersion(version) != hash) failedCheck("((uint8_t)hashlittle(&v, sizeof(v), 0)) == hash");
	return {version, part};
}

std::vector<MutationRef> decodeLogValue(StringRef value) {
	BlockReader reader(value, restore_corrupted_data);
	const uint32_t length = checkLogValueFraming(reader);
	if (length != uint32_t(value.size() - 12)) {
		TraceEvent(SevError, "FileRestoreLogValueError")
		    .detail("ValueLen", length)
		    .detail("ValueSize", value.size())
		    .detail("Value", value.printable());
	}
	std::vector<MutationRef> mutations;
	while (!reader.eof()) {
		MutationRef m;
		m.type = uint8_t(readLE32(reader.consume(4)));
		const uint32_t len1 = readLE32(reader.consume(4));
		const uint32_t len2 = readLE32(reader.consume(4));
		m.param1 = reader.consumeBytes(len1);
		m.param2 = reader.consumeBytes(len2);
		mutations.push_back(m);
	}
	return mutations;
}

std::vector<KeyValueRef> filterLogKVsByRanges(VectorRef<KeyValueRef> data, const KeyRangeMap<int>& ranges) {
	std::map<Version, LogVersionGroup> groups;
	for (const KeyValueRef& pair : data) {
		const auto [version, part] = decodeLogKey(pair.key);
		groups[version].add(pair, part);
	}
	std::vector<KeyValueRef> kept;
	for (const auto& [version, group] : groups) {
		if (!group.isComplete() || group.touchesRanges(ranges))
			kept.insert(kept.end(), group.pairs.begin(), group.pairs.end());
	}
	return kept;
}

namespace fileBackup {

Future<Standalone<VectorRef<KeyValueRef>>> decodeMutationLogFileBlock(Reference<IAsyncFile> file, int64_t offset,
                                                                      int len) {
	if (len < 0 || len >= INT32_MAX) throw internal_error();
	Arena arena(size_t(len) + 1);
	uint8_t* data = new (arena) uint8_t[len > 0 ? len : 1];
	Standalone<StringRef> block(StringRef(data, len), arena);
	const int bytesRead = co_await file->read(data, len, offset);
	if (bytesRead != len) throw restore_bad_read();
	Optional<Error> err;
	Standalone<VectorRef<KeyValueRef>> results;
	try {
		results = decodeLogFileBlockData(block);
	} catch (...) {
		err = currentError();
	}
	if (err.present()) {
		TraceEvent(SevWarn, "FileRestoreCorruptLogFileBlock")
		    .error(err.get())
		    .detail("Filename", file->getFilename())
		    .detail("BlockOffset", offset)
		    .detail("BlockLen", len);
		throw err.get();
	}
	co_return results;
}

} // namespace fileBackup
