// Idempotency-id records by example: keys byte for byte, records built and searched, and the
// lookups a hand-made record must refuse.
#include "qvnclient/transaction/IdempotencyIdRecords.h"

#include <string>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/util/VersionOptions.h"

namespace {

// 16 bytes, or with probability 1/2 a random length in [16, 256).
Standalone<StringRef> generate() {
	const int length = deterministicRandom()->uniformInt(0, 2) ? 16 : deterministicRandom()->uniformInt(16, 256);
	std::string bytes(size_t(length), '\0');
	deterministicRandom()->fillBytes(reinterpret_cast<uint8_t*>(bytes.data()), length);
	return Standalone<StringRef>(StringRef(bytes));
}

// A record value written by hand: the current version, a time, then (length, bytes, low byte).
std::string handRecord(const std::vector<std::pair<std::string, uint8_t>>& entries, int64_t time = 7) {
	std::string value(16, '\0');
	const uint64_t version = currentProtocolVersion().version();
	for (int i = 0; i < 8; ++i) {
		value[i] = char(version >> (8 * i));
		value[8 + i] = char(uint64_t(time) >> (8 * i));
	}
	for (const auto& [id, low] : entries) {
		value += char(uint8_t(id.size()));
		value += id;
		value += char(low);
	}
	return value;
}

} // namespace

TEST_CASE("/qvnclient/IdempotencyId/basic") {
	IdmpBatchWriter writer;
	const Version commitVersion = deterministicRandom()->uniformInt64(0, INT64_MAX);
	const uint16_t batchIndex = uint16_t(deterministicRandom()->uniformInt(0, 1 << 16)) & ~uint16_t(0x80);
	writer.setCommitVersion(commitVersion);
	std::vector<Standalone<StringRef>> ids;
	for (int i = 0; i < 5; ++i) {
		ids.push_back(generate());
		writer.add(IdempotencyIdRef(ids.back()), uint16_t(batchIndex + i));
	}
	const Optional<Standalone<KeyValueRef>> record = writer.buildAndClear();
	ASSERT(record.present());
	for (int i = 0; i < 5; ++i) {
		const Optional<CommitResult> found = kvContainsIdempotencyId(record.get(), IdempotencyIdRef(ids[i]));
		ASSERT(found.present() && found.get().commitVersion == commitVersion);
		ASSERT_EQ(found.get().batchIndex, uint16_t(batchIndex + i));
	}
	const Standalone<StringRef> stranger = generate();
	ASSERT(!kvContainsIdempotencyId(record.get(), IdempotencyIdRef(stranger)).present());
	co_return Void();
}

TEST_CASE("/qvnclient/IdempotencyId/serialization") {
	std::vector<Standalone<StringRef>> ids{ Standalone<StringRef>() };
	for (int i = 0; i < 1000; ++i)
		ids.push_back(generate());
	for (const Standalone<StringRef>& bytes : ids) {
		const IdempotencyIdRef id(bytes);
		const Standalone<StringRef> written = ObjectWriter::toValue(id, Unversioned());
		const IdempotencyIdRef back = ObjectReader::fromStringRef<IdempotencyIdRef>(written, Unversioned());
		ASSERT(back == id && back.valid() == id.valid());
	}
	co_return Void();
}

TEST_CASE("/qvnclient/IdempotencyIdRecords/keysAndLayout") {
	Arena arena;
	const KeyRangeRef key = idempotencyIdKey(arena, 100000000, 1);
	ASSERT(key.begin == "\xff\x02/idmp/\x00\x00\x00\x00\x05\xf5\xe1\x00\x01"_sr && key.singleKeyRange());
	ASSERT(decodeIdempotencyKey(key.begin) == std::make_pair(Version(100000000), uint8_t(1)));

	// Batch indices 0x00FF and 0x0100 belong to two records.
	IdmpBatchWriter writer;
	ASSERT_EQ(errorCodeOf([&] { writer.buildAndClear(); }), error_code_internal_error);
	writer.setCommitVersion(5);
	ASSERT(!writer.buildAndClear().present());
	// An id of 16 bytes whose first word is below 256 is kept by pointer and still written whole.
	const std::string small = std::string("\x01", 1) + std::string(15, '\0');
	const std::string other(16, 'o');
	writer.add(IdempotencyIdRef(StringRef(small)), 0x00ff);
	ASSERT_EQ(errorCodeOf([&] { writer.add(IdempotencyIdRef(StringRef(other)), 0x0100); }), error_code_internal_error);
	const Optional<Standalone<KeyValueRef>> first = writer.buildAndClear();
	ASSERT(!writer.buildAndClear().present());
	writer.add(IdempotencyIdRef(StringRef(other)), 0x0100);
	const Optional<Standalone<KeyValueRef>> second = writer.buildAndClear();
	ASSERT(first.get().key.endsWith("\x00"_sr) && second.get().key.endsWith("\x01"_sr));
	ASSERT(first.get().value.substr(16) == StringRef(std::string("\x10", 1) + small + "\xff"));
	ASSERT(second.get().value.substr(16) == StringRef(std::string("\x10") + other + std::string("\x00", 1)));
	ASSERT(kvContainsIdempotencyId(first.get(), IdempotencyIdRef(StringRef(small))).get().batchIndex == 0x00ff);
	ASSERT(kvContainsIdempotencyId(second.get(), IdempotencyIdRef(StringRef(other))).get().batchIndex == 0x0100);
	co_return Void();
}

TEST_CASE("/qvnclient/IdempotencyIdRecords/lookupRefusals") {
	Arena arena;
	const KeyRef key = idempotencyIdKey(arena, 42, 2).begin;
	const std::string id(16, 'a');
	const std::string longer = id + "bb";
	struct Row {
		std::string value;
		int expected; // -1: not found, else the low byte found; or an error code below -1
	};
	// The id's bytes inside the time field, across entries or inside a longer id are no match.
	std::string inTime = handRecord({}, 0);
	inTime.replace(8, 8, std::string(8, 'a'));
	inTime += std::string("\x10") + std::string(8, 'a') + std::string(8, 'z') + "\x01";
	const std::vector<Row> rows = {
		{ handRecord({ { id, 9 } }), 9 },
		{ handRecord({ { std::string(16, 'z'), 1 }, { id, 3 } }), 3 },
		{ handRecord({ { longer, 4 } }), -1 },
		{ handRecord({}), -1 },
		{ inTime, -1 },
		{ handRecord({ { std::string(8, 'z') + std::string(8, 'a'), 1 }, { std::string(8, 'a') + std::string(8, 'z'), 2 } }), -1 },
		// An entry running past the end of the value.
		{ handRecord({ { id, 5 } }).substr(0, 16 + 1 + 16), -error_code_serialization_failed },
		{ std::string(8, '\0') + handRecord({ { id, 5 } }).substr(8), -error_code_incompatible_protocol_version },
	};
	for (const Row& row : rows) {
		Optional<CommitResult> found;
		const int code = errorCodeOf([&] {
			found = kvContainsIdempotencyId(KeyValueRef(key, StringRef(row.value)), IdempotencyIdRef(StringRef(id)));
		});
		if (row.expected < -1) {
			ASSERT_EQ(code, -row.expected);
		} else {
			ASSERT_EQ(code, 0);
			ASSERT_EQ(found.present(), row.expected >= 0);
			if (found.present()) ASSERT(found.get().commitVersion == 42 && found.get().batchIndex == 0x200 + row.expected);
		}
	}
	IdempotencyIdsExpiredVersion none;
	ASSERT(none.expiredVersion == 0 && none.expiredTime == 0);
	co_return Void();
}
