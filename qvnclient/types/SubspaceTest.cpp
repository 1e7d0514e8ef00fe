// Subspace keys, ranges and children by example.
#include "qvnclient/types/Subspace.h"

#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

TEST_CASE("/qvnclient/Subspace/emptyPrefix") {
	Subspace root;
	ASSERT(root.key().empty());
	ASSERT(root.contains("anything"_sr) && root.contains(""_sr));
	ASSERT(root.pack(makeTuple(1)) == makeTuple(1).pack());
	ASSERT(root.unpack("\x15\x07"_sr) == makeTuple(7));
	KeyRange all = root.range();
	ASSERT(all.begin == "\x00"_sr && all.end == "\xff"_sr);
	co_return Void();
}

TEST_CASE("/qvnclient/Subspace/prefixed") {
	Subspace s(makeTuple(1), "ab"_sr);
	ASSERT(s.key() == "ab\x15\x01"_sr);
	ASSERT(s.pack("x"_sr) == "ab\x15\x01\x01x\x00"_sr);
	KeyRange r = s.range();
	ASSERT(r.begin == "ab\x15\x01\x00"_sr && r.end == "ab\x15\x01\xff"_sr);

	ASSERT(s.unpack(s.key()).empty());
	ASSERT(s.unpack("ab\x15\x01\x15\x07"_sr) == makeTuple(7));
	ASSERT(s.contains(s.key()));
	struct Failure {
		StringRef key;
		int code;
	};
	const Failure failures[] = {
	    {"ab\x15\x01\xff"_sr, error_code_invalid_tuple_data_type},
	    {"ab\x15\x02\x15\x07"_sr, error_code_key_not_in_subspace},
	    {"ab\x15"_sr, error_code_key_not_in_subspace},
	};
	for (const Failure& f : failures)
		ASSERT_EQ(errorCodeOf([&] { s.unpack(f.key); }), f.code);

	const Tuple t = makeTuple("t"_sr, 2), u = makeTuple(3);
	ASSERT(s.get(t).key() == s.pack(t));
	Tuple tu = t;
	tu.append(u);
	ASSERT(s.get(t).pack(u) == s.pack(tu));
	ASSERT(s.child(t).key() == s.get(t).key());
	ASSERT(s.get("x"_sr).key() == s.pack("x"_sr));
	co_return Void();
}
