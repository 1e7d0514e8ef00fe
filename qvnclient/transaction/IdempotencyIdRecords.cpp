// Idempotency-id records: keys, the record writer and the lookup of one id.
#include "qvnclient/transaction/IdempotencyIdRecords.h"

#include <algorithm>
#include <cstring>

#include "flow/actor/Assert.h"
#include "flow/net/Network.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/util/BigEndian.h"
#include "flow/util/VersionOptions.h"
#include "qvnclient/keys/SystemKeys.h"

KeyRangeRef idempotencyIdKey(Arena& arena, Version commitVersion, uint8_t batchIndexHighOrderByte) {
	static const int size = idempotencyIdKeys.begin.size() + 10;
	auto* bytes = new (arena) uint8_t[size];
	uint8_t* dst = bytes;
	std::memcpy(dst, idempotencyIdKeys.begin.begin(), size_t(idempotencyIdKeys.begin.size()));
	dst += idempotencyIdKeys.begin.size();
	writeBigEndian(dst, uint64_t(commitVersion), 8);
	dst += 8;
	*dst++ = batchIndexHighOrderByte;
	*dst++ = 0;
	ASSERT_EQ(dst - bytes, size);
	return KeyRangeRef(KeyRef(bytes, size - 1), KeyRef(bytes, size));
}

std::pair<Version, uint8_t> decodeIdempotencyKey(KeyRef key) {
	const int prefix = idempotencyIdKeys.begin.size();
	if (key.size() < prefix + 9) throw serialization_failed();
	return { Version(readBigEndian(key.begin() + prefix, 8)), key[prefix + 8] };
}

IdmpBatchWriter::IdmpBatchWriter() : value(std::make_unique<BinaryWriter>(IncludeVersion())) {}

void IdmpBatchWriter::add(IdempotencyIdRef id, uint16_t batchIndex) {
	ASSERT(id.valid());
	const uint8_t high = uint8_t(batchIndex >> 8);
	if (!batchIndexHighOrderByte.present()) {
		batchIndexHighOrderByte = high;
		const int64_t time = int64_t(g_network->now());
		*value << time;
	} else {
		ASSERT((batchIndex >> 8) == batchIndexHighOrderByte.get());
	}
	const StringRef bytes = id.toStringRef();
	*value << uint8_t(bytes.size());
	value->serializeBytes(bytes);
	*value << uint8_t(batchIndex & 0xff);
}

Optional<Standalone<KeyValueRef>> IdmpBatchWriter::buildAndClear() {
	ASSERT(commitVersion.present());
	if (!batchIndexHighOrderByte.present()) return {};
	Standalone<StringRef> bytes = value->toValue();
	Arena arena = bytes.arena();
	const KeyRangeRef key = idempotencyIdKey(arena, commitVersion.get(), batchIndexHighOrderByte.get());
	Standalone<KeyValueRef> record(KeyValueRef(key.begin, bytes), arena);
	value = std::make_unique<BinaryWriter>(IncludeVersion());
	batchIndexHighOrderByte.reset();
	return record;
}

Optional<CommitResult> kvContainsIdempotencyId(const KeyValueRef& record, const IdempotencyIdRef& id) {
	ASSERT(id.valid());
	const StringRef needle = id.toStringRef();
	const StringRef haystack = record.value;
	if (std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) == haystack.end()) return {};

	ArenaReader reader(Arena(), haystack, IncludeVersion());
	reader.readBytes(8); // the time the record was started
	while (!reader.empty()) {
		const uint8_t length = *reader.readBytes(1);
		const StringRef entry(reader.readBytes(length), length);
		const uint8_t low = *reader.readBytes(1);
		if (entry == needle) {
			const auto [commitVersion, high] = decodeIdempotencyKey(record.key);
			return CommitResult{ commitVersion, uint16_t(uint16_t(high) << 8 | low) };
		}
	}
	return {};
}
