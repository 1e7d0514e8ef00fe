// Range arithmetic, selector text, key caps and storage-engine names by example.
#include "qvnclient/types/KeyRange.h"

#include <string>

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"
#include "qvnclient/types/KeySelector.h"
#include "qvnclient/types/KeyValueStoreType.h"
#include "qvnclient/types/Tag.h"

namespace {
void checkStrictlyBetween(KeyRangeRef range, int draws) {
	for (int i = 0; i < draws; ++i) {
		Key k = randomKeyBetween(range);
		ASSERT(range.begin < k && k < range.end);
	}
}
} // namespace

TEST_CASE("/KeyRangeUtil/randomKeyBetween") {
	checkStrictlyBetween(KeyRangeRef("qwert"_sr, "qwertyu"_sr), 10);
	checkStrictlyBetween(KeyRangeRef("aaaaaaa"_sr, "b"_sr), 10);
	checkStrictlyBetween(KeyRangeRef("a\x05\xff"_sr, "a\x06"_sr), 10);

	ASSERT(randomKeyBetween(KeyRangeRef("q"_sr, "q\x00"_sr)) == "q\x00"_sr);
	ASSERT(randomKeyBetween(KeyRangeRef("e"_sr, "e"_sr)) == "e"_sr);

	// No key of at most KEY_SIZE_LIMIT bytes fits below b after a and 9998 0xFF bytes.
	std::string begin = "a" + std::string(9998, '\xff');
	ASSERT(randomKeyBetween(KeyRangeRef(StringRef(begin), "b"_sr)) == "b"_sr);
	begin.pop_back();
	Key k = randomKeyBetween(KeyRangeRef(StringRef(begin), "b"_sr));
	ASSERT_EQ(k.size(), int(begin.size()) + 1);
	ASSERT(k.startsWith(StringRef(begin)));
	ASSERT(k[k.size() - 1] >= 1 && k[k.size() - 1] <= 254);
	co_return Void();
}

TEST_CASE("/KeyRangeUtil/KeyRangeComplement") {
	const KeyRangeRef range("b"_sr, "y"_sr);
	struct Case {
		KeyRangeRef other;
		std::vector<KeyRangeRef> expected;
	};
	const Case cases[] = {
	    {KeyRangeRef("c"_sr, "f"_sr), {KeyRangeRef("b"_sr, "c"_sr), KeyRangeRef("f"_sr, "y"_sr)}},
	    {KeyRangeRef("1"_sr, "9"_sr), {range}},
	    {KeyRangeRef("a"_sr, "f"_sr), {KeyRangeRef("f"_sr, "y"_sr)}},
	    {KeyRangeRef("f"_sr, "z"_sr), {KeyRangeRef("b"_sr, "f"_sr)}},
	    {KeyRangeRef("a"_sr, "z"_sr), {}},
	};
	for (const Case& c : cases)
		ASSERT(keyRangeComplement(range, c.other) == c.expected);
	// Touching ranges do not intersect.
	ASSERT(keyRangeComplement(KeyRangeRef("b"_sr, "f"_sr), KeyRangeRef("f"_sr, "z"_sr)) ==
	       std::vector<KeyRangeRef>{KeyRangeRef("b"_sr, "f"_sr)});
	co_return Void();
}

TEST_CASE("/qvnclient/KeyRange/constructionAndArithmetic") {
	ASSERT_EQ(errorCodeOf([] { KeyRangeRef("b"_sr, "a"_sr); }), error_code_inverted_range);
	ASSERT((KeyRangeRef("a"_sr, "c"_sr) & KeyRangeRef("b"_sr, "d"_sr)) == KeyRangeRef("b"_sr, "c"_sr));
	ASSERT((KeyRangeRef("a"_sr, "b"_sr) & KeyRangeRef("c"_sr, "d"_sr)) == KeyRangeRef());
	ASSERT((KeyRangeRef("a"_sr, "b"_sr) & KeyRangeRef("b"_sr, "d"_sr)).empty());

	ASSERT(shortestKeyBetween(KeyRangeRef("ab"_sr, "ac"_sr)) == "ac"_sr);
	ASSERT(shortestKeyBetween(KeyRangeRef("a"_sr, "abc"_sr)) == "ab"_sr);
	const std::string common(5000, 'k');
	const std::string b = common + "a", e = common + "b";
	ASSERT(shortestKeyBetween(KeyRangeRef(StringRef(b), StringRef(e))) == StringRef(e));

	ASSERT(KeyRangeRef("ta"_sr, "u"_sr).removePrefix("t"_sr) == KeyRangeRef("a"_sr, "\xff\xff"_sr));
	ASSERT(KeyRangeRef("s"_sr, "tb"_sr).removePrefix("t"_sr) == KeyRangeRef(""_sr, "b"_sr));
	ASSERT(KeyRangeRef("s"_sr, "tb"_sr).removePrefix(Optional<KeyRef>()) == KeyRangeRef("s"_sr, "tb"_sr));
	ASSERT(KeyRangeRef("s"_sr, "tb"_sr).removePrefix(""_sr) == KeyRangeRef("s"_sr, "tb"_sr));
	co_return Void();
}

TEST_CASE("/qvnclient/KeySelector/textAndLengthCap") {
	struct Case {
		KeySelectorRef selector;
		const char* text;
	};
	const Case cases[] = {
	    {firstGreaterOrEqual("a"_sr), "0+firstGreaterOrEqual(a)"},
	    {KeySelectorRef("a"_sr, false, 3), "2+firstGreaterOrEqual(a)"},
	    {firstGreaterThan("a"_sr), "0+firstGreaterThan(a)"},
	    {lastLessOrEqual("a"_sr), "0+lastLessOrEqual(a)"},
	    {KeySelectorRef("a"_sr, false, -2), "-2+lastLessThan(a)"},
	    {lastLessThan("x\\\x01"_sr), "0+lastLessThan(x\\\\\\x01)"},
	};
	for (const Case& c : cases)
		ASSERT_EQ(c.selector.toString(), std::string(c.text));

	struct Cap {
		std::string key;
		int kept;
	};
	const Cap caps[] = {
	    {std::string(10008, 'a'), 10008},
	    {std::string(10009, 'a'), 10009},
	    {std::string(10010, 'a'), 10009},
	    {"\xff" + std::string(30009, 'a'), 30001},
	};
	for (const Cap& c : caps) {
		ASSERT_EQ(limitKeyLength(StringRef(c.key)).size(), c.kept);
		ASSERT_EQ(firstGreaterOrEqual(StringRef(c.key)).key.size(), c.kept);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/KeyValueStoreType/names") {
	ASSERT_EQ(KeyValueStoreType::fromName("ssd").toString(), std::string("ssd-2"));
	ASSERT_EQ(int(KeyValueStoreType::fromName("ssd-marlin-1-experimental").storeType()), 3);
	ASSERT_EQ(KeyValueStoreType(8u).toString(), std::string("unknown"));
	ASSERT_EQ(int(KeyValueStoreType(99u).storeType()), 8);
	for (int code = 0; code < 8; ++code) {
		const KeyValueStoreType type{uint32_t(code)};
		ASSERT_EQ(int(KeyValueStoreType::fromName(type.toString()).storeType()), code);
	}
	for (const char* bad : {"SSD", "", "unknown"})
		ASSERT_EQ(errorCodeOf([&] { KeyValueStoreType::fromName(bad); }), error_code_unknown_storage_engine);
	co_return Void();
}

TEST_CASE("/qvnclient/KeyRange/serialization") {
	auto binary = [](const KeyRangeRef& r) {
		BinaryWriter writer(IncludeVersion());
		writer << r;
		return writer.toValue();
	};
	const int versionBytes = 8;
	ASSERT(binary(KeyRangeRef("a"_sr, "bc"_sr)).substr(versionBytes) == "\x01\0\0\0a\x02\0\0\0bc"_sr);
	// A single-key range travels as its end and an empty key.
	const Standalone<StringRef> single = binary(KeyRangeRef("k"_sr, "k\x00"_sr));
	ASSERT(single.substr(versionBytes) == "\x02\0\0\0k\x00\0\0\0\0"_sr);
	KeyRange back = BinaryReader::fromStringRef<KeyRange>(single, IncludeVersion());
	ASSERT(back == KeyRangeRef("k"_sr, "k\x00"_sr));

	KeyRange viaObject = ObjectReader::fromStringRef<KeyRange>(
	    ObjectWriter::toValue(KeyRange(KeyRangeRef("k"_sr, "k\x00"_sr)), IncludeVersion()), IncludeVersion());
	ASSERT(viaObject == KeyRangeRef("k"_sr, "k\x00"_sr));

	// Stored bytes with the ends swapped, or a compact form whose key lacks its zero byte.
	const Standalone<StringRef> versionPrefix = single.substr(0, versionBytes);
	auto read = [&](StringRef body) {
		Arena arena;
		StringRef bytes = body.withPrefix(versionPrefix, arena);
		return errorCodeOf([&] { BinaryReader::fromStringRef<KeyRange>(bytes, IncludeVersion()); });
	};
	ASSERT_EQ(read("\x01\0\0\0b\x01\0\0\0a"_sr), error_code_inverted_range);
	ASSERT_EQ(read("\x01\0\0\0k\0\0\0\0"_sr), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/Tag/forms") {
	const Tag tag(-2, 0x0102);
	// Three bytes after the version: locality, then the id little-endian.
	const Standalone<StringRef> bytes = BinaryWriter::toValue(tag, IncludeVersion());
	ASSERT(bytes.substr(8) == "\xfe\x02\x01"_sr);
	ASSERT(BinaryReader::fromStringRef<Tag>(bytes, IncludeVersion()) == tag);
	const Tag viaObject =
	    ObjectReader::fromStringRef<Tag>(ObjectWriter::toValue(tag, IncludeVersion()), IncludeVersion());
	ASSERT(viaObject == tag);
	ASSERT(tag.toString() == "-2:258");
	ASSERT(Tag(-1, 5) < Tag(0, 0) && Tag(0, 1) < Tag(0, 2));
	ASSERT(invalidTag == Tag());
	co_return Void();
}
