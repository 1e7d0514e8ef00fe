// The commit request's size, tenant prefix, versionstamp and conflicting-keys map.
#include "qvnclient/transaction/CommitRequestRules.h"

#include <set>

#include "flow/actor/Assert.h"
#include "flow/trace/Trace.h"
#include "flow/util/BigEndian.h"
#include "qvnclient/keys/SystemKeys.h"

size_t mutationsSize(const VectorRef<MutationRef>& mutations) {
	size_t size = 0;
	for (const MutationRef& m : mutations)
		size += 44 + size_t(m.param1.size()) + size_t(m.param2.size());
	return size;
}

size_t rangesSize(const VectorRef<KeyRangeRef>& ranges) {
	size_t size = 0;
	for (const KeyRangeRef& r : ranges)
		size += 24 + size_t(r.begin.size()) + size_t(r.end.size());
	return size;
}

size_t requestSize(const CommitBodyRef& body) {
	return mutationsSize(body.mutations) + rangesSize(body.readConflictRanges) + rangesSize(body.writeConflictRanges);
}

namespace {

VectorRef<KeyRangeRef> prefixedRanges(Arena& arena, const VectorRef<KeyRangeRef>& ranges, KeyRef prefix) {
	VectorRef<KeyRangeRef> result;
	result.resize(arena, ranges.size());
	for (int i = 0; i < ranges.size(); ++i)
		result[i] = ranges[i].begin == metadataVersionKey ? ranges[i] : ranges[i].withPrefix(prefix, arena);
	return result;
}

} // namespace

void applyTenantPrefix(CommitTransactionRequest& request, KeyRef prefix) {
	Arena& arena = request.arena;
	CommitBodyRef& body = request.transaction;
	VectorRef<MutationRef> mutations;
	mutations.resize(arena, body.mutations.size());
	for (int i = 0; i < body.mutations.size(); ++i) {
		MutationRef m = body.mutations[i];
		if (m.param1 != metadataVersionKey) {
			if (m.type == MutationRef::SetVersionstampedKey) {
				// The key ends with the little-endian offset of its versionstamp placeholder.
				if (m.param1.size() < 4) throw client_invalid_operation();
				uint8_t* key = new (arena) uint8_t[prefix.size() + m.param1.size()];
				std::memcpy(key, prefix.begin(), size_t(prefix.size()));
				std::memcpy(key + prefix.size(), m.param1.begin(), size_t(m.param1.size()));
				uint8_t* offsetBytes = key + prefix.size() + m.param1.size() - 4;
				uint32_t offset = 0;
				for (int b = 3; b >= 0; --b)
					offset = (offset << 8) | offsetBytes[b];
				offset += uint32_t(prefix.size());
				for (int b = 0; b < 4; ++b)
					offsetBytes[b] = uint8_t(offset >> (8 * b));
				m.param1 = KeyRef(key, prefix.size() + m.param1.size());
			} else {
				m.param1 = m.param1.withPrefix(prefix, arena);
				if (m.type == MutationRef::ClearRange) m.param2 = m.param2.withPrefix(prefix, arena);
			}
		}
		mutations[i] = m;
	}
	body.mutations = mutations;
	body.readConflictRanges = prefixedRanges(arena, body.readConflictRanges, prefix);
	body.writeConflictRanges = prefixedRanges(arena, body.writeConflictRanges, prefix);
}

Standalone<StringRef> makeVersionstamp(Version version, uint16_t batchIndex) {
	uint8_t bytes[10];
	writeBigEndian(bytes, uint64_t(version), 8);
	writeBigEndian(bytes + 8, uint64_t(batchIndex), 2);
	return Standalone<StringRef>(StringRef(bytes, 10));
}

std::shared_ptr<CoalescedKeyRangeMap<Value>> conflictingKeysOf(const VectorRef<KeyRangeRef>& sentReadRanges,
                                                              const VectorRef<int>& indices,
                                                              Optional<KeyRef> prefix) {
	auto map = std::make_shared<CoalescedKeyRangeMap<Value>>(Value(conflictingKeysFalse), Key("\xff\xff\xff"_sr));
	const std::set<int> distinct(indices.begin(), indices.end());
	for (int index : distinct) {
		if (index < 0 || index >= sentReadRanges.size()) {
			TraceEvent(SevWarnAlways, "ConflictingRangeIndexOutOfRange")
			    .detail("Index", index)
			    .detail("ReadConflictRanges", sentReadRanges.size());
			continue;
		}
		KeyRangeRef range = sentReadRanges[index];
		// Only prefixed ranges lose the prefix: "\xff/metadataVersion" was sent as written.
		if (prefix.present() && range.begin != metadataVersionKey) {
			const int length = prefix.get().size();
			if (range.begin.size() < length || range.end.size() < length) throw internal_error();
			range = KeyRangeRef(range.begin.substr(length), range.end.substr(length));
		}
		Arena arena;
		map->insert(range.withPrefix(conflictingKeysRange.begin, arena), Value(conflictingKeysTrue));
	}
	return map;
}
