// Tests of byte strings and standalone values: ordering, prefixes, eat, the printable form, deep
// copies into arenas, Standalone assignment, secure strings and hashing of strings and of
// compound and optional keys.
#include "flow/memory/StringRef.h"

#include <tuple>
#include <utility>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <fmt/format.h>

#include "flow/memory/FastAlloc.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/memory/Standalone.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/StringRef/compare") {
	// Each string orders strictly before the next: unsigned bytes, then the shorter first.
	const StringRef ordered[] = {""_sr, "a"_sr, "ab"_sr, "b"_sr, "\x7f"_sr, "\x80"_sr, "\xff"_sr, "\xff\x00"_sr};
	const int n = int(std::size(ordered));
	for (int i = 0; i < n; ++i) {
		for (int j = 0; j < n; ++j) {
			ASSERT_EQ(ordered[i].compare(ordered[j]) < 0, i < j);
			ASSERT_EQ(ordered[i] < ordered[j], i < j);
			ASSERT_EQ(ordered[i] == ordered[j], i == j);
		}
	}
	// Empty strings compare without reading their pointers, and are equal whatever they are.
	const uint8_t byte = 1;
	ASSERT(StringRef() == StringRef(&byte, 0));
	ASSERT_EQ(StringRef(nullptr, 0).compare(StringRef(&byte, 0)), 0);
	co_return Void();
}

TEST_CASE("/flow/StringRef/affixes") {
	ASSERT("abc"_sr.startsWith(""_sr) && "abc"_sr.endsWith(""_sr) && ""_sr.startsWith(""_sr));
	ASSERT("abc"_sr.startsWith("ab"_sr) && "abc"_sr.endsWith("bc"_sr));
	ASSERT(!"ab"_sr.startsWith("abc"_sr) && !"abc"_sr.endsWith("ab"_sr));

	// Only lengths are compared when dropping.
	ASSERT("abcdef"_sr.dropPrefix("xyz"_sr) == "def"_sr);
	ASSERT("abcdef"_sr.dropSuffix("xy"_sr) == "abcd"_sr);
	for (bool prefix : {true, false}) {
		bool refused = false;
		try {
			(void)(prefix ? "ab"_sr.dropPrefix("abc"_sr) : "ab"_sr.dropSuffix("abc"_sr));
		} catch (...) {
			Error e = currentError();
			refused = e.code() == error_code_internal_error;
		}
		ASSERT(refused);
	}

	Arena arena;
	ASSERT("def"_sr.withPrefix("abc"_sr, arena) == "abcdef"_sr);
	ASSERT("abc"_sr.withSuffix("def"_sr, arena) == "abcdef"_sr);
	ASSERT(""_sr.withSuffix(""_sr, arena).empty());
	co_return Void();
}

TEST_CASE("flow/StringRef/eat") {
	struct Case {
		StringRef input;
		StringRef separator;
		StringRef token;
		StringRef rest;
	};
	const Case cases[] = {
	    {"abc://def"_sr, "://"_sr, "abc"_sr, "def"_sr}, {"ab"_sr, "://"_sr, "ab"_sr, ""_sr},
	    {"a://b://c"_sr, "://"_sr, "a"_sr, "b://c"_sr}, {"://x"_sr, "://"_sr, ""_sr, "x"_sr},
	    {"x://"_sr, "://"_sr, "x"_sr, ""_sr},           {"a b"_sr, " "_sr, "a"_sr, "b"_sr},
	};
	for (const Case& c : cases) {
		StringRef s = c.input;
		ASSERT(s.eat(c.separator) == c.token);
		ASSERT(s == c.rest);
	}
	StringRef unmatched = "abc"_sr;
	unmatched.eat("x"_sr);
	ASSERT(unmatched.begin() == nullptr && unmatched.size() == 0);
	co_return Void();
}

TEST_CASE("/flow/StringRef/printable") {
	const std::pair<StringRef, std::string> cases[] = {
	    {"plain text ~"_sr, "plain text ~"},
	    {"\n"_sr, "\\x0a"},
	    {"a\x00\\\xff"_sr, "a\\x00\\\\\\xff"},
	    {"\x1f\x7f\x80"_sr, "\\x1f\\x7f\\x80"},
	};
	for (const auto& [input, expected] : cases)
		ASSERT_EQ(input.printable(), expected);
	ASSERT_EQ(Traceable<Standalone<StringRef>>::toString(Standalone<StringRef>("\x01"_sr)), std::string("\\x01"));
	co_return Void();
}

TEST_CASE("/flow/StringRef/deepCopy") {
	// Even an empty copy takes bytes from the arena, which thereby gets its first block.
	Arena arena;
	StringRef empty(arena, ""_sr);
	ASSERT_EQ(empty.size(), 0);
	ASSERT_GT(arena.getSize(), 0);

	std::string source = "bytes";
	StringRef copy(arena, source);
	source[0] = 'X';
	ASSERT(copy == "bytes"_sr);
	co_return Void();
}

TEST_CASE("/flow/StringRef/standalone") {
	Standalone<StringRef> s("some bytes"_sr);
	Standalone<StringRef> shared = s;
	ASSERT(shared.begin() == s.begin() && shared.arena().sameArena(s.arena()));

	// Assigning a view into its own arena copies before the old arena goes.
	s = s.substr(5);
	ASSERT(s == "bytes"_sr);
	ASSERT(!s.arena().sameArena(shared.arena()));
	shared = Standalone<StringRef>();
	s = s.ref();
	ASSERT(s == "bytes"_sr);

	Standalone<StringRef> moved = std::move(s);
	ASSERT(moved == "bytes"_sr);
	co_return Void();
}

TEST_CASE("/flow/StringRef/secureString") {
	const uint8_t secret[] = {'s', 'e', 'c', 'r', 'e', 't'};
	ASSERT(makeStandaloneString(secret, 0).arena().sameArena(Arena()));
	const uint8_t* bytes;
	fastAllocDebugBegin();
	{
		struct DebugScope {
			~DebugScope() { fastAllocDebugEnd(); }
		} scope;
		{
			Standalone<StringRef> s = makeStandaloneString(secret, int(sizeof(secret)));
			ASSERT(s == StringRef(secret, int(sizeof(secret))));
			bytes = s.begin();
		}
		// Debug mode keeps the freed block, so the wipe is visible.
		for (size_t i = 0; i < sizeof(secret); ++i)
			ASSERT_EQ(int(bytes[i]), 0);
	}
	co_return Void();
}

TEST_CASE("/flow/StringRef/hash") {
	Arena arena;
	StringRef copy(arena, "key"_sr);
	ASSERT_EQ(std::hash<StringRef>()(copy), std::hash<StringRef>()("key"_sr));
	ASSERT_EQ(std::hash<Standalone<StringRef>>()(Standalone<StringRef>("key"_sr)), std::hash<StringRef>()("key"_sr));
	ASSERT_NE(std::hash<StringRef>()("key"_sr), std::hash<StringRef>()("kez"_sr));
	co_return Void();
}

// Optional keys hash through the hash of what they hold.
TEST_CASE("/flow/Arena/OptionalHash") {
	static_assert(std::is_invocable_r_v<size_t, std::hash<Optional<StringRef>>, const Optional<StringRef>&>);
	static_assert(std::is_invocable_r_v<size_t, std::hash<Optional<Standalone<StringRef>>>,
	                                    const Optional<Standalone<StringRef>>&>);
	co_return Void();
}

TEST_CASE("/flow/Arena/DefaultBoostHash") {
	using Pair = std::pair<StringRef, StringRef>;
	boost::hash<Pair> pairHash;
	Arena arena;
	const Pair fooBar("foo"_sr, "bar"_sr);
	const Pair copied(StringRef(arena, "foo"_sr), StringRef(arena, "bar"_sr));
	ASSERT_EQ(pairHash(fooBar), pairHash(copied));
	ASSERT_EQ(pairHash(fooBar), pairHash(fooBar));
	ASSERT_NE(pairHash(fooBar), pairHash(Pair("bar"_sr, "foo"_sr)));
	ASSERT_NE(pairHash(fooBar), pairHash(Pair("foo"_sr, "foo"_sr)));

	using Single = std::tuple<StringRef>;
	using Triple = std::tuple<StringRef, StringRef, StringRef>;
	ASSERT_NE(boost::hash<Single>()(Single("foo"_sr)), pairHash(fooBar));
	ASSERT_NE(boost::hash<Triple>()(Triple("foo"_sr, "bar"_sr, "bar"_sr)), pairHash(fooBar));
	co_return Void();
}

namespace {

struct OptionalMapRecord : ThreadUnsafeReferenceCounted<OptionalMapRecord> {
	StringRef text;
	Optional<StringRef> optionalText;

	StringRef textFrom(int offset) const { return text.substr(offset); }
	Optional<StringRef> optionalTextFrom(int offset) const {
		return optionalText.map([offset](const StringRef& s) { return s.substr(offset); });
	}
};

// Compares a group's results with what was expected, printing every mismatch.
bool checkGroup(const char* group, const std::vector<Optional<StringRef>>& results,
                const std::vector<Optional<StringRef>>& expected) {
	bool ok = results.size() == expected.size();
	for (size_t i = 0; i < std::min(results.size(), expected.size()); ++i) {
		const auto& r = results[i];
		const auto& e = expected[i];
		if (r.present() && !e.present()) {
			fmt::print("Unexpected result {} at index {} in {}\n", r.get().printable(), i, group);
			ok = false;
		} else if (!r.present() && e.present()) {
			fmt::print("Missing result {} at index {} in {}\n", e.get().printable(), i, group);
			ok = false;
		} else if (r.present() && r.get() != e.get()) {
			fmt::print("Incorrect result {} at index {} in {}: expected {}\n", r.get().printable(), i, group,
			           e.get().printable());
			ok = false;
		}
	}
	return ok;
}

} // namespace

TEST_CASE("/flow/Arena/OptionalMap") {
	const StringRef full = "test_string"_sr;
	const StringRef tail = "string"_sr;
	OptionalMapRecord withOptional;
	withOptional.text = full;
	withOptional.optionalText = full;
	OptionalMapRecord withoutOptional;
	withoutOptional.text = full;

	bool ok = true;
	// By value: a present record with and without its optional member, and an absent record.
	for (const Optional<OptionalMapRecord>& input :
	     {Optional<OptionalMapRecord>(withOptional), Optional<OptionalMapRecord>(withoutOptional),
	      Optional<OptionalMapRecord>()}) {
		const bool present = input.present();
		const bool optionalPresent = present && input.get().optionalText.present();
		auto when = [](bool condition, StringRef value) {
			return condition ? Optional<StringRef>(value) : Optional<StringRef>();
		};
		ok &= checkGroup("non-ref map",
		                 {input.map(&OptionalMapRecord::text),
		                  input.map([](const OptionalMapRecord& r) { return r.text; }),
		                  input.map(&OptionalMapRecord::textFrom, 5)},
		                 {when(present, full), when(present, full), when(present, tail)});
		ok &= checkGroup("non-ref flat map",
		                 {input.flatMap(&OptionalMapRecord::optionalText),
		                  input.flatMap([](const OptionalMapRecord& r) { return r.optionalText; }),
		                  input.flatMap(&OptionalMapRecord::optionalTextFrom, 5)},
		                 {when(optionalPresent, full), when(optionalPresent, full), when(optionalPresent, tail)});
	}

	// Through a pointer and a reference-counted pointer: a held null reads as absent.
	Reference<OptionalMapRecord> counted = makeReference<OptionalMapRecord>(withOptional);
	for (bool null : {false, true}) {
		auto when = [null](StringRef value) { return null ? Optional<StringRef>() : Optional<StringRef>(value); };
		const Optional<OptionalMapRecord*> pointer(null ? nullptr : counted.getPtr());
		const Optional<Reference<OptionalMapRecord>> reference(null ? Reference<OptionalMapRecord>() : counted);
		ok &= checkGroup("ref map",
		                 {pointer.map(&OptionalMapRecord::text), pointer.map(&OptionalMapRecord::textFrom, 5),
		                  reference.map(&OptionalMapRecord::text), reference.map(&OptionalMapRecord::textFrom, 5)},
		                 {when(full), when(tail), when(full), when(tail)});
		ok &= checkGroup("ref flat map",
		                 {pointer.flatMap(&OptionalMapRecord::optionalText),
		                  pointer.flatMap(&OptionalMapRecord::optionalTextFrom, 5),
		                  reference.flatMap(&OptionalMapRecord::optionalText),
		                  reference.flatMap(&OptionalMapRecord::optionalTextFrom, 5)},
		                 {when(full), when(tail), when(full), when(tail)});
	}
	ASSERT(ok);
	co_return Void();
}
