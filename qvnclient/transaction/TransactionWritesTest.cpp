// Buffered writes and conflict ranges by example: limits, costs, one copy per key, the API-version
// substitutions, cut bounds and the first intersection.
#include "qvnclient/transaction/TransactionWrites.h"

#include <string>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

namespace {

struct Buffered {
	CommitTransactionRequest request;
	uint64_t cost = 0;
	WriteBuffer buffer{ request, cost };
	CommitBodyRef& body() { return request.transaction; }
};

Key bytesOf(int n, uint8_t fill, Optional<uint8_t> first = {}) {
	std::string s = std::string(size_t(n), char(fill));
	if (first.present() && n) s[0] = char(first.get());
	return Key(StringRef(s));
}

} // namespace

TEST_CASE("/qvnclient/TransactionWrites/keyAndValueLimits") {
	struct Row {
		int keyLength;
		Optional<uint8_t> firstByte;
		bool rawAccess;
		int valueLength;
		int expected; // 0: buffered
	};
	const std::vector<Row> rows = {
		{ 10000, {}, false, 0, 0 },
		{ 10001, {}, false, 0, error_code_key_too_large },
		{ 10008, {}, true, 0, 0 },
		{ 10009, {}, true, 0, error_code_key_too_large },
		{ 30000, uint8_t(0xff), false, 0, 0 },
		{ 30001, uint8_t(0xff), true, 0, error_code_key_too_large },
		{ 1, {}, false, 100000, 0 },
		{ 1, {}, false, 100001, error_code_value_too_large },
	};
	for (const Row& row : rows) {
		for (bool atomic : { false, true }) {
			Buffered b;
			const Key key = bytesOf(row.keyLength, 'k', row.firstByte);
			const Value value = bytesOf(row.valueLength, 'v');
			const int code = errorCodeOf([&] {
				if (atomic)
					b.buffer.atomicOp(key, value, MutationRef::AddValue, 720, row.rawAccess, AddConflictRange::True);
				else
					b.buffer.set(key, value, row.rawAccess, AddConflictRange::True);
			});
			ASSERT_EQ(code, row.expected);
			ASSERT_EQ(b.body().mutations.size(), row.expected ? 0 : 1);
			ASSERT_EQ(b.cost == 0, row.expected != 0);
		}
	}
	ASSERT_EQ(readKeySizeLimit("a"_sr), int64_t(10008));
	ASSERT_EQ(readKeySizeLimit("\xff"_sr), int64_t(30000));
	co_return Void();
}

TEST_CASE("/qvnclient/TransactionWrites/costsAndSharedKeyBytes") {
	ASSERT_EQ(getWriteOperationCost(0), uint64_t(16384));
	ASSERT_EQ(getWriteOperationCost(4096), uint64_t(16384));
	ASSERT_EQ(getWriteOperationCost(4097), uint64_t(32768));

	Buffered b;
	b.buffer.set(""_sr, ""_sr, false, AddConflictRange::True);
	ASSERT_EQ(b.cost, uint64_t(16384));
	ASSERT(b.body().writeConflictRanges.size() == 1 && b.body().writeConflictRanges[0] == KeyRangeRef(""_sr, "\x00"_sr));

	// The key is copied once: the conflict range's begin and end are the mutation's key bytes.
	const Key key = bytesOf(4000, 'k');
	const Value value = bytesOf(97, 'v');
	b.buffer.set(key, value, false, AddConflictRange::True);
	ASSERT_EQ(b.cost, uint64_t(16384 + 32768));
	const MutationRef& m = b.body().mutations[1];
	const KeyRangeRef& r = b.body().writeConflictRanges[1];
	ASSERT(m.type == MutationRef::SetValue && m.param1 == key && m.param2 == value);
	ASSERT(r.begin.begin() == m.param1.begin() && r.end.begin() == m.param1.begin() && r.singleKeyRange());
	ASSERT(m.param1.begin() != key.begin());

	// Without a conflict range only the mutation is buffered.
	b.buffer.set("x"_sr, "y"_sr, false, AddConflictRange::False);
	ASSERT(b.body().mutations.size() == 3 && b.body().writeConflictRanges.size() == 2);
	co_return Void();
}

TEST_CASE("/qvnclient/TransactionWrites/atomicOperations") {
	struct Row {
		MutationRef::Type given;
		int apiVersion;
		MutationRef::Type buffered;
		bool conflictRange;
	};
	const std::vector<Row> rows = {
		{ MutationRef::And, 510, MutationRef::AndV2, true },
		{ MutationRef::And, 500, MutationRef::And, true },
		{ MutationRef::Min, 510, MutationRef::MinV2, true },
		{ MutationRef::Min, 509, MutationRef::Min, true },
		{ MutationRef::Max, 720, MutationRef::Max, true },
		{ MutationRef::SetVersionstampedKey, 720, MutationRef::SetVersionstampedKey, false },
		{ MutationRef::SetVersionstampedValue, 720, MutationRef::SetVersionstampedValue, true },
	};
	for (const Row& row : rows) {
		Buffered b;
		b.buffer.atomicOp("key"_sr, bytesOf(5000, 1), row.given, row.apiVersion, false, AddConflictRange::True);
		ASSERT(b.body().mutations.size() == 1 && b.body().mutations[0].type == row.buffered);
		ASSERT_EQ(b.body().writeConflictRanges.size(), row.conflictRange ? 1 : 0);
		// The operand is not charged.
		ASSERT_EQ(b.cost, uint64_t(16384));
	}
	co_return Void();
}

TEST_CASE("/qvnclient/TransactionWrites/clears") {
	{
		Buffered b;
		b.buffer.clear(KeyRangeRef("a"_sr, "a"_sr), AddConflictRange::True);
		ASSERT(b.body().mutations.size() == 0 && b.cost == 0);
		ASSERT_EQ(errorCodeOf([&] { b.buffer.clear(KeyRangeRef("b"_sr, "a"_sr), AddConflictRange::True); }),
		          error_code_inverted_range);
	}
	{
		// An over-long end is cut to the limit plus one byte; any range costs one page.
		Buffered b;
		b.buffer.clear(KeyRangeRef(""_sr, bytesOf(20000, 1)), AddConflictRange::True);
		ASSERT_EQ(b.body().mutations.size(), 1);
		ASSERT(b.body().mutations[0].type == MutationRef::ClearRange);
		ASSERT_EQ(b.body().mutations[0].param2.size(), 10009);
		ASSERT_EQ(b.body().writeConflictRanges[0].end.size(), 10009);
		ASSERT_EQ(b.cost, uint64_t(4096));
	}
	{
		// Bounds that cut to the same key leave nothing to clear.
		Buffered b;
		b.buffer.clear(KeyRangeRef(bytesOf(10010, 'a'), bytesOf(10011, 'a')), AddConflictRange::True);
		ASSERT_EQ(b.body().mutations.size(), 0);
	}
	{
		Buffered b;
		b.buffer.clear(bytesOf(10009, 'k'), AddConflictRange::True);
		ASSERT_EQ(b.body().mutations.size(), 0);
		b.buffer.clear(bytesOf(10008, 'k'), AddConflictRange::True);
		ASSERT_EQ(b.body().mutations.size(), 1);
		const MutationRef& m = b.body().mutations[0];
		ASSERT(m.param2.size() == 10009 && KeyRangeRef(m.param1, m.param2).singleKeyRange());
		ASSERT(b.body().writeConflictRanges[0].begin.begin() == m.param1.begin());
		ASSERT_EQ(b.cost, uint64_t(0));
	}
	co_return Void();
}

TEST_CASE("/qvnclient/TransactionWrites/conflictRanges") {
	Buffered b;
	ASSERT_EQ(errorCodeOf([&] { b.buffer.addReadConflictRange(KeyRangeRef("a"_sr, "a"_sr)); }),
	          error_code_internal_error);
	b.buffer.addReadConflictRange(KeyRangeRef(bytesOf(10010, 'a'), bytesOf(10011, 'a')));
	ASSERT_EQ(b.body().readConflictRanges.size(), 0);
	b.buffer.addReadConflictRange(KeyRangeRef("a"_sr, "c"_sr));
	b.buffer.addWriteConflictRange(KeyRangeRef("x"_sr, bytesOf(20000, 'y')));
	b.buffer.addWriteConflictRange(KeyRangeRef("\xff"_sr, bytesOf(40000, 0xff)));
	ASSERT(b.body().readConflictRanges.size() == 1 && b.body().readConflictRanges[0] == KeyRangeRef("a"_sr, "c"_sr));
	ASSERT(b.body().writeConflictRanges.size() == 2 && b.body().writeConflictRanges[0].end.size() == 10009);
	ASSERT_EQ(b.body().writeConflictRanges[1].end.size(), 30001);
	ASSERT(b.body().mutations.size() == 0 && b.cost == 0);

	const Key key = selfConflictKey(UID(0x0102030405060708ULL, 0x1112131415161718ULL));
	ASSERT(key == "\xff/SC/\x08\x07\x06\x05\x04\x03\x02\x01\x18\x17\x16\x15\x14\x13\x12\x11"_sr);
	b.buffer.addSelfConflictRange(UID(0x0102030405060708ULL, 0x1112131415161718ULL));
	ASSERT(b.body().readConflictRanges[1] == b.body().writeConflictRanges[2]);
	ASSERT(b.body().readConflictRanges[1].begin == key && b.body().readConflictRanges[1].singleKeyRange());
	co_return Void();
}

TEST_CASE("/qvnclient/TransactionWrites/firstIntersection") {
	struct Row {
		std::vector<std::pair<const char*, const char*>> lhs, rhs;
		Optional<std::pair<const char*, const char*>> expected;
	};
	const std::vector<Row> rows = {
		{ {}, { { "a", "b" } }, {} },
		{ { { "a", "b" } }, { { "b", "c" } }, {} },
		{ { { "m", "p" }, { "a", "c" } }, { { "x", "y" }, { "b", "d" } }, std::make_pair("b", "c") },
		{ { { "a", "z" } }, { { "c", "d" } }, std::make_pair("c", "d") },
		{ { { "a", "b" }, { "c", "d" } }, { { "b", "c" }, { "d", "e" } }, {} },
	};
	for (const Row& row : rows) {
		Arena arena;
		VectorRef<KeyRangeRef> lhs, rhs;
		for (auto [b, e] : row.lhs)
			lhs.push_back(arena, KeyRangeRef(StringRef(std::string_view(b)), StringRef(std::string_view(e))));
		for (auto [b, e] : row.rhs)
			rhs.push_back(arena, KeyRangeRef(StringRef(std::string_view(b)), StringRef(std::string_view(e))));
		const Optional<KeyRangeRef> found = firstIntersection(lhs, rhs);
		ASSERT_EQ(found.present(), row.expected.present());
		if (found.present()) {
			ASSERT(found.get().begin == StringRef(std::string_view(row.expected.get().first)));
			ASSERT(found.get().end == StringRef(std::string_view(row.expected.get().second)));
		}
	}
	// The lists are sorted in place: indices into them then refer to the sorted order.
	Arena arena;
	VectorRef<KeyRangeRef> lhs, rhs;
	lhs.push_back(arena, KeyRangeRef("m"_sr, "n"_sr));
	lhs.push_back(arena, KeyRangeRef("a"_sr, "b"_sr));
	rhs.push_back(arena, KeyRangeRef("x"_sr, "y"_sr));
	ASSERT(!firstIntersection(lhs, rhs).present());
	ASSERT(lhs[0].begin == "a"_sr && lhs[1].begin == "m"_sr);
	co_return Void();
}
