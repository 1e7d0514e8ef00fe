// The commit request's size, tenant prefix, versionstamp and conflicting keys by example.
#include "qvnclient/transaction/CommitRequestRules.h"

#include <string>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {

Value conflictAt(const CoalescedKeyRangeMap<Value>& map, const char* key) {
	return map.rangeContaining(conflictingKeysRange.begin.toString() + key).value();
}

} // namespace

TEST_CASE("/qvnclient/CommitRequestRules/sizes") {
	CommitTransactionRequest request;
	Arena& arena = request.arena;
	request.transaction.mutations.push_back(arena, MutationRef(MutationRef::SetValue, "ab"_sr, "cde"_sr));
	request.transaction.mutations.push_back(arena, MutationRef(MutationRef::ClearRange, "x"_sr, "y"_sr));
	request.transaction.readConflictRanges.push_back(arena, KeyRangeRef("a"_sr, "bb"_sr));
	request.transaction.writeConflictRanges.push_back(arena, KeyRangeRef("ab"_sr, "ab\x00"_sr));
	ASSERT_EQ(mutationsSize(request.transaction.mutations), size_t(44 + 5 + 44 + 2));
	ASSERT_EQ(rangesSize(request.transaction.readConflictRanges), size_t(24 + 3));
	ASSERT_EQ(requestSize(request.transaction), size_t(95 + 27 + 24 + 5));

	ASSERT(makeVersionstamp(0x0102030405060708LL, 0x090a) == "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"_sr);
	co_return Void();
}

TEST_CASE("/qvnclient/CommitRequestRules/tenantPrefix") {
	const Key prefix("\x00\x00\x00\x00\x00\x00\x00\x07"_sr);
	CommitTransactionRequest request;
	Arena& arena = request.arena;
	auto& body = request.transaction;
	// A versionstamped key whose placeholder sits at offset 1.
	const std::string stamped = std::string("k") + std::string(10, '\0') + std::string("\x01\x00\x00\x00", 4);
	body.mutations.push_back(arena, MutationRef(MutationRef::SetValue, "a"_sr, "v"_sr));
	body.mutations.push_back(arena, MutationRef(MutationRef::ClearRange, "b"_sr, "c"_sr));
	body.mutations.push_back(arena, MutationRef(MutationRef::SetVersionstampedKey, StringRef(arena, StringRef(stamped)), "v"_sr));
	body.mutations.push_back(arena, MutationRef(MutationRef::SetValue, metadataVersionKey, "m"_sr));
	body.mutations.push_back(arena, MutationRef(MutationRef::AddValue, "d"_sr, "e"_sr));
	body.readConflictRanges.push_back(arena, KeyRangeRef(metadataVersionKey, metadataVersionKeyEnd));
	body.readConflictRanges.push_back(arena, KeyRangeRef("a"_sr, "b"_sr));
	body.writeConflictRanges.push_back(arena, KeyRangeRef("a"_sr, "a\x00"_sr));

	applyTenantPrefix(request, prefix);
	auto p = [&](const std::string& key) { return prefix.toString() + key; };
	ASSERT(body.mutations[0].param1 == StringRef(p("a")) && body.mutations[0].param2 == "v"_sr);
	ASSERT(body.mutations[1].param1 == StringRef(p("b")) && body.mutations[1].param2 == StringRef(p("c")));
	const StringRef moved = body.mutations[2].param1;
	ASSERT(moved.size() == 8 + 15 && moved.substr(0, 8) == prefix && moved.substr(8, 11) == StringRef(stamped).substr(0, 11));
	ASSERT(moved.substr(19) == "\x09\x00\x00\x00"_sr);
	ASSERT(body.mutations[3].param1 == metadataVersionKey);
	ASSERT(body.mutations[4].param1 == StringRef(p("d")) && body.mutations[4].param2 == "e"_sr);
	ASSERT(body.readConflictRanges[0] == KeyRangeRef(metadataVersionKey, metadataVersionKeyEnd));
	ASSERT(body.readConflictRanges[1] == KeyRangeRef(StringRef(p("a")), StringRef(p("b"))));
	ASSERT(body.writeConflictRanges[0] == KeyRangeRef(StringRef(p("a")), StringRef(p(std::string("a\x00", 2)))));
	co_return Void();
}

TEST_CASE("/qvnclient/CommitRequestRules/conflictingKeys") {
	Arena arena;
	VectorRef<KeyRangeRef> sent;
	sent.push_back(arena, KeyRangeRef("a"_sr, "b"_sr));
	sent.push_back(arena, KeyRangeRef("m"_sr, "n"_sr));
	sent.push_back(arena, KeyRangeRef("x"_sr, "y"_sr));
	VectorRef<int> indices;
	for (int i : { 2, 2, 0 })
		indices.push_back(arena, i);
	auto map = conflictingKeysOf(sent, indices, {});
	struct Probe {
		const char* key;
		const char* expected;
	};
	for (Probe probe : std::vector<Probe>{ { "", "0" }, { "a", "1" }, { "a\xff", "1" }, { "b", "0" }, { "m", "0" },
	                                         { "x", "1" }, { "y", "0" } })
		ASSERT(conflictAt(*map, probe.key) == StringRef(std::string_view(probe.expected)));
	ASSERT(map->rangeContaining("\xff\xff\xfe"_sr).value() == "0"_sr && map->mapEnd() == "\xff\xff\xff"_sr);

	// Sent with a tenant prefix: the map names the keys as the transaction wrote them, and the
	// unprefixed metadata-version range keeps its own bytes. Indices out of range are skipped.
	const Key prefix("\x00\x00\x00\x00\x00\x00\x01\x02"_sr);
	VectorRef<KeyRangeRef> prefixed;
	prefixed.push_back(arena, KeyRangeRef("a"_sr, "b"_sr).withPrefix(prefix, arena));
	prefixed.push_back(arena, KeyRangeRef(metadataVersionKey, metadataVersionKeyEnd));
	VectorRef<int> both;
	for (int i : { 0, 1, 7, -1 })
		both.push_back(arena, i);
	auto tenantMap = conflictingKeysOf(prefixed, both, KeyRef(prefix));
	ASSERT(conflictAt(*tenantMap, "a") == "1"_sr && conflictAt(*tenantMap, "b") == "0"_sr);
	ASSERT(conflictAt(*tenantMap, "\xff/metadataVersion") == "1"_sr);
	ASSERT(conflictAt(*tenantMap, "\xff/metadataVersio") == "0"_sr);
	co_return Void();
}
