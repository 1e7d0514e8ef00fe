// The tuple format by golden bytes, plus the order property that makes packed tuples usable as keys.
#include "qvnclient/types/Tuple.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

namespace {
Standalone<StringRef> bytesOf(std::initializer_list<uint8_t> bytes) {
	std::string s(bytes.begin(), bytes.end());
	return Standalone<StringRef>(StringRef(s));
}

const TupleVersionstamp goldenVersionstamp("000000000000"_sr);
const TupleUserType goldenUserType{0x41, Standalone<StringRef>("12345678"_sr)};

Tuple goldenTuple() {
	return makeTuple(1, 1.0f, 1.0, false, "byteStr"_sr, Tuple::UnicodeStr("str"_sr), nullptr, goldenVersionstamp,
	                 goldenUserType);
}

const Standalone<StringRef> goldenBytes = bytesOf({
    0x15, 0x01,                                                               // 1
    0x20, 0xBF, 0x80, 0x00, 0x00,                                             // 1.0f
    0x21, 0xBF, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                     // 1.0
    0x26,                                                                     // false
    0x01, 'b',  'y',  't',  'e',  'S',  't',  'r',  0x00,                     // "byteStr"
    0x02, 's',  't',  'r',  0x00,                                             // u"str"
    0x00,                                                                     // null
    0x33, '0',  '0',  '0',  '0',  '0',  '0',  '0',  '0',  '0', '0', '0', '0', // versionstamp
    0x41, '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',                      // user type
});
} // namespace

TEST_CASE("/qvnclient/Tuple/makeTuple") {
	Tuple t = goldenTuple();
	ASSERT_EQ(goldenBytes.size(), 54);
	ASSERT(StringRef(t.pack()) == StringRef(goldenBytes));
	Tuple oneByOne;
	oneByOne.append(int64_t(1))
	    .append(1.0f)
	    .append(1.0)
	    .append(false)
	    .append("byteStr"_sr)
	    .appendUtf8("str"_sr)
	    .appendNull()
	    .append(goldenVersionstamp)
	    .append(goldenUserType);
	ASSERT(StringRef(oneByOne.pack()) == StringRef(goldenBytes));
	const Tuple::Type types[] = {Tuple::INT,  Tuple::FLOAT,     Tuple::DOUBLE,       Tuple::BOOL,     Tuple::BYTES,
	                             Tuple::UTF8, Tuple::NULL_TYPE, Tuple::VERSIONSTAMP, Tuple::USER_TYPE};
	ASSERT_EQ(t.size(), size_t(9));
	for (size_t i = 0; i < 9; ++i)
		ASSERT(t.getType(i) == types[i]);
	co_return Void();
}

TEST_CASE("/qvnclient/Tuple/unpack") {
	Tuple t = goldenTuple();
	Tuple u = Tuple::unpackUserType(goldenBytes);
	ASSERT(StringRef(u.pack()) == StringRef(goldenBytes));
	ASSERT_EQ(u.size(), size_t(9));
	ASSERT_EQ(u.getInt(0), t.getInt(0));
	ASSERT_EQ(u.getFloat(1), t.getFloat(1));
	ASSERT_EQ(u.getDouble(2), t.getDouble(2));
	ASSERT_EQ(u.getBool(3), t.getBool(3));
	ASSERT(StringRef(u.getString(4)) == StringRef(t.getString(4)));
	ASSERT(StringRef(u.getString(5)) == StringRef(t.getString(5)));
	ASSERT(u.getType(6) == Tuple::NULL_TYPE);
	ASSERT(u.getVersionstamp(7) == t.getVersionstamp(7));
	ASSERT(u.getUserType(8) == t.getUserType(8));
	ASSERT_EQ(errorCodeOf([] { Tuple::unpack(goldenBytes); }), error_code_invalid_tuple_data_type);
	co_return Void();
}

TEST_CASE("/qvnclient/Tuple/integers") {
	struct Case {
		int64_t value;
		Standalone<StringRef> bytes;
	};
	const Case cases[] = {
	    {0, bytesOf({0x14})},
	    {1, bytesOf({0x15, 0x01})},
	    {255, bytesOf({0x15, 0xFF})},
	    {256, bytesOf({0x16, 0x01, 0x00})},
	    {1000, bytesOf({0x16, 0x03, 0xE8})},
	    {-1, bytesOf({0x13, 0xFE})},
	    {-255, bytesOf({0x13, 0x00})},
	    {-256, bytesOf({0x12, 0xFE, 0xFF})},
	    {-1000, bytesOf({0x12, 0xFC, 0x17})},
	    {std::numeric_limits<int64_t>::max(), bytesOf({0x1C, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
	    {std::numeric_limits<int64_t>::min(), bytesOf({0x0C, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
	};
	for (const Case& c : cases) {
		ASSERT(StringRef(makeTuple(c.value).pack()) == StringRef(c.bytes));
		ASSERT_EQ(Tuple::unpack(c.bytes).getInt(0), c.value);
	}
	// A cut-short integer: kept or dropped on unpack; read only when incomplete reads are allowed.
	ASSERT_EQ(Tuple::unpack("\x15"_sr).size(), size_t(1));
	ASSERT_EQ(Tuple::unpack("\x15"_sr, true).size(), size_t(0));
	ASSERT_EQ(errorCodeOf([] { Tuple::unpack("\x15"_sr).getInt(0); }), error_code_internal_error);
	ASSERT_EQ(Tuple::unpack("\x15"_sr).getInt(0, true), 1);
	ASSERT_EQ(Tuple::unpack("\x16"_sr).getInt(0, true), 256);
	ASSERT_EQ(Tuple::unpack("\x16\x05"_sr).getInt(0, true), 1280);
	co_return Void();
}

TEST_CASE("/qvnclient/Tuple/floatsStringsAndOddInput") {
	ASSERT(StringRef(makeTuple(-1.0f).pack()) == StringRef(bytesOf({0x20, 0x40, 0x7F, 0xFF, 0xFF})));
	ASSERT(StringRef(makeTuple(0.0f).pack()) == StringRef(bytesOf({0x20, 0x80, 0x00, 0x00, 0x00})));
	ASSERT(StringRef(makeTuple(-0.0f).pack()) == StringRef(bytesOf({0x20, 0x7F, 0xFF, 0xFF, 0xFF})));
	ASSERT(std::signbit(Tuple::unpack(makeTuple(-0.0).pack()).getDouble(0)));

	ASSERT(StringRef(makeTuple("a\x00"
	                           "b"_sr)
	                     .pack()) == StringRef(bytesOf({0x01, 0x61, 0x00, 0xFF, 0x62, 0x00})));
	ASSERT(StringRef(Tuple::unpack(bytesOf({0x01, 0x61, 0x00, 0xFF, 0x62, 0x00})).getString(0)) == "a\x00"
	                                                                                               "b"_sr);
	ASSERT(StringRef(makeTuple(""_sr).pack()) == "\x01\x00"_sr);
	ASSERT(StringRef(Tuple::unpack("\x01"
	                               "ab"_sr)
	                     .getString(0)) == "ab"_sr);
	Tuple emptyThenOne = Tuple::unpack(bytesOf({0x01, 0x00, 0x15, 0x01}));
	ASSERT(emptyThenOne.size() == 2 && emptyThenOne.getString(0).empty() && emptyThenOne.getInt(1) == 1);
	ASSERT(Tuple::unpack(""_sr).empty() && Tuple::unpack(""_sr).toString().empty());

	// Stored bytes are untrusted: short numbers and versionstamps fail to decode, never over-read.
	for (auto shortElement : {bytesOf({0x20, 0x01}), bytesOf({0x21, 0, 0, 0}), bytesOf({0x33, 1, 2, 3})}) {
		Tuple t = Tuple::unpack(shortElement);
		int code = errorCodeOf([&] {
			if (t.getType(0) == Tuple::FLOAT) t.getFloat(0);
			if (t.getType(0) == Tuple::DOUBLE) t.getDouble(0);
			if (t.getType(0) == Tuple::VERSIONSTAMP) t.getVersionstamp(0);
		});
		ASSERT_EQ(code, error_code_invalid_tuple_data_type);
	}
	ASSERT_EQ(errorCodeOf([] { Tuple::unpack("\x15\x01\x05"_sr); }), error_code_invalid_tuple_data_type);
	ASSERT_EQ(errorCodeOf([] { Tuple::unpack("\x40"_sr); }), error_code_invalid_tuple_data_type);
	Tuple user = Tuple::unpackUserType(bytesOf({0x40, 0x61, 0x62, 0x15, 0x01}));
	ASSERT(user.size() == 1 && user.getUserType(0).code == 0x40 &&
	       StringRef(user.getUserType(0).payload) == StringRef(bytesOf({0x61, 0x62, 0x15, 0x01})));

	Tuple t = makeTuple(7, std::string(200, 'x'));
	ASSERT_EQ(t.getInt(0), 7);
	ASSERT_EQ(errorCodeOf([&] { t.getInt(2); }), error_code_invalid_tuple_index);
	ASSERT_EQ(errorCodeOf([&] { makeTuple(1.0f).getDouble(0); }), error_code_invalid_tuple_data_type);
	ASSERT_EQ(errorCodeOf([&] { makeTuple(1.0f).getInt(0); }), error_code_invalid_tuple_data_type);

	ASSERT_EQ(errorCodeOf([] { TupleVersionstamp("01234567890"_sr); }), error_code_invalid_versionstamp_size);
	ASSERT_EQ(errorCodeOf([] { TupleVersionstamp("0123456789012"_sr); }), error_code_invalid_versionstamp_size);
	TupleVersionstamp v(bytesOf({0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 3}));
	ASSERT(v.getVersion() == 256 && v.getBatchNumber() == 2 && v.getUserVersion() == 3);
	co_return Void();
}

TEST_CASE("/qvnclient/Tuple/textRawAndSubTuples") {
	struct Case {
		Tuple tuple;
		std::string text;
	};
	const Case cases[] = {
	    {makeTuple(5), "5"},
	    {makeTuple(1, "a"_sr), "(1, 'a')"},
	    {makeTuple("a\x00"_sr), "'a\\x00'"},
	    {makeTuple(Tuple::UnicodeStr("s"_sr)), "u's'"},
	    {makeTuple(true), "true"},
	    {makeTuple(nullptr, 1.5), "(NULL, 1.500000)"},
	};
	for (const Case& c : cases)
		ASSERT_EQ(c.tuple.toString(), c.text);

	Tuple three = makeTuple(1, "b"_sr, 3);
	ASSERT(three.rawElement(3).empty());
	ASSERT(three.rawElement(1) == "\x01"
	                              "b\x00"_sr);
	ASSERT(three.subTuple(1, 1).empty());
	ASSERT(three.subTuple(0, 100) == three);
	ASSERT(three.subTuple(1, 2) == makeTuple("b"_sr));
	ASSERT_EQ(errorCodeOf([] { Tuple::unpackUserType("\x15\x01\x41x"_sr).subTuple(1); }),
	          error_code_invalid_tuple_data_type);

	KeyRange r = makeTuple(1).range();
	ASSERT(r.begin == "\x15\x01\x00"_sr && r.end == "\x15\x01\xff"_sr);

	// Appending to a copy leaves the original's bytes alone.
	Tuple base = makeTuple(1);
	Tuple copy = base;
	copy.append(2);
	base.append(3);
	ASSERT(copy == makeTuple(1, 2) && base == makeTuple(1, 3));
	co_return Void();
}

// Packed tuples of mixed types sort like their values: integers and floats numerically (-0.0
// before +0.0), byte strings lexicographically, and a tuple before its extensions.
TEST_CASE("/qvnclient/Tuple/orderPreserved") {
	auto rnd = deterministicRandom();
	auto randomInt = [&] {
		switch (rnd->uniformInt(0, 4)) {
		case 0:
			return int64_t(rnd->uniformInt(-300, 300));
		case 1:
			return int64_t(rnd->rawUInt64());
		case 2:
			return rnd->uniformInt(0, 2) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
		default:
			return int64_t(rnd->rawUInt64()) >> rnd->uniformInt(0, 63);
		}
	};
	auto randomBytes = [&] {
		std::string s(rnd->uniformInt(0, 4), '\0');
		for (char& ch : s)
			ch = char(rnd->uniformInt(0, 3) == 0 ? 0 : rnd->uniformInt(0, 256));
		return s;
	};
	for (int i = 0; i < 2000; ++i) {
		const int64_t a = randomInt(), b = randomInt();
		ASSERT((makeTuple(a).pack() < makeTuple(b).pack()) == (a < b));
		const double x = double(a) / double(rnd->uniformInt(1, 1000)), y = double(b) / 7.0;
		ASSERT((makeTuple(x).pack() < makeTuple(y).pack()) == (x < y));
		ASSERT((makeTuple(float(x)).pack() < makeTuple(float(y)).pack()) == (float(x) < float(y)));
		const std::string s = randomBytes(), t = randomBytes();
		ASSERT((makeTuple(StringRef(s)).pack() < makeTuple(StringRef(t)).pack()) == (StringRef(s) < StringRef(t)));
		// Element by element: the first element decides unless equal.
		Tuple p = makeTuple(StringRef(s), a), q = makeTuple(StringRef(t), b);
		const bool less = StringRef(s) < StringRef(t) || (StringRef(s) == StringRef(t) && a < b);
		ASSERT((p.pack() < q.pack()) == less);
		ASSERT(makeTuple(StringRef(s)).pack() < makeTuple(StringRef(s), a).pack());
	}
	ASSERT(makeTuple(-0.0).pack() < makeTuple(0.0).pack());
	co_return Void();
}
