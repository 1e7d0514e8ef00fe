// Folding buffered operations and the atomic value rules, by example.
#include "qvnclient/ryw/WriteMap.h"

#include <string>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/ryw/AtomicValueRules.h"

namespace {

using M = MutationRef;

BufferedOp op(uint8_t type, const char* value, int size = -1) {
	return BufferedOp(StringRef(reinterpret_cast<const uint8_t*>(value), size < 0 ? int(strlen(value)) : size), type);
}
BufferedOp cleared() {
	return BufferedOp(Optional<StringRef>(), M::SetValue);
}

} // namespace

TEST_CASE("/qvnclient/WriteMap/valueRules") {
	Arena arena;
	const Optional<StringRef> absent;
	struct Case {
		const char* name;
		Optional<StringRef> result;
		Optional<StringRef> expected;
	};
	const std::vector<Case> cases = {
		{ "add carries, drops the final carry", doAddValue("\xff"_sr, "\x01"_sr, arena), "\x00"_sr },
		{ "add over absent", doAddValue(absent, "\x05\x06"_sr, arena), "\x05\x06"_sr },
		{ "add empty operand", doAddValue("\x07"_sr, ""_sr, arena), ""_sr },
		{ "add shorter existing", doAddValue("\xff"_sr, "\x01\x01"_sr, arena), "\x00\x02"_sr },
		{ "add drops existing bytes beyond the operand", doAddValue("\x01\x09"_sr, "\x01"_sr, arena), "\x02"_sr },
		{ "and over absent is zeros", doAnd(absent, "\x0f\x0f"_sr, arena), "\x00\x00"_sr },
		{ "and", doAnd("\x3c\xff\xff"_sr, "\x0f\xf0"_sr, arena), "\x0c\xf0"_sr },
		{ "or keeps operand tail", doOr("\x01"_sr, "\x10\x20"_sr, arena), "\x11\x20"_sr },
		{ "xor", doXor("\xff\x0f"_sr, "\x0f"_sr, arena), "\xf0"_sr },
		{ "max keeps the greater existing", doMax("\x01\x02"_sr, "\x02\x01"_sr, arena), "\x01\x02"_sr },
		{ "max equal gives operand", doMax("\x05"_sr, "\x05"_sr, arena), "\x05"_sr },
		{ "min of absent is zeros", doMin(absent, "\x05"_sr, arena), "\x00"_sr },
		{ "min keeps the smaller existing, zero-filled", doMin("\x01"_sr, "\x00\x01"_sr, arena), "\x01\x00"_sr },
		{ "byte min", doByteMin("ab"_sr, "b"_sr), "ab"_sr },
		{ "byte max over absent", doByteMax(absent, "b"_sr), "b"_sr },
		{ "compare and clear equal", doCompareAndClear("x"_sr, "x"_sr), absent },
		{ "compare and clear different", doCompareAndClear("x"_sr, "y"_sr), "x"_sr },
		{ "append", doAppendIfFits("ab"_sr, "cd"_sr, arena), "abcd"_sr },
		{ "append over empty", doAppendIfFits(""_sr, "cd"_sr, arena), "cd"_sr },
	};
	for (const Case& c : cases) {
		if (!(c.result == c.expected)) {
			fprintf(stderr, "value rule case failed: %s\n", c.name);
			ASSERT(false);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/appendIfFitsLimit") {
	Arena arena;
	const int limit = int(CLIENT_KNOBS->VALUE_SIZE_LIMIT);
	std::string existing(limit - 10, 'e');
	ASSERT_EQ(doAppendIfFits(StringRef(existing), StringRef(std::string(10, 'p')), arena).get().size(), limit);
	// One byte over the limit keeps the existing value.
	ASSERT(doAppendIfFits(StringRef(existing), StringRef(std::string(11, 'p')), arena).get() == StringRef(existing));
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/pushOp") {
	Arena arena;
	// SetValue "17" then AddValue "1": one SetValue holding 0x31 + 0x31.
	OpStack s(op(M::SetValue, "17"));
	WriteMap::pushOp(s, op(M::AddValue, "1"), arena);
	ASSERT(s == OpStack(op(M::SetValue, "b")));

	// Atomics over a cleared key fold into SetValues.
	OpStack added(cleared()), anded(cleared()), compared(cleared());
	WriteMap::pushOp(added, op(M::AddValue, "\x07"), arena);
	WriteMap::pushOp(anded, op(M::And, "\x07\x07"), arena);
	WriteMap::pushOp(compared, op(M::CompareAndClear, "x"), arena);
	ASSERT(added == OpStack(op(M::SetValue, "\x07")));
	ASSERT(anded == OpStack(op(M::SetValue, "\x00\x00", 2)));
	ASSERT(compared == OpStack(cleared()));

	// Equal widths fold, different widths stay apart, different atomics stay apart.
	OpStack sum(op(M::AddValue, "\x01"));
	WriteMap::pushOp(sum, op(M::AddValue, "\x02"), arena);
	ASSERT(sum == OpStack(op(M::AddValue, "\x03")));
	WriteMap::pushOp(sum, op(M::AddValue, "\x01\x00", 2), arena);
	ASSERT_EQ(sum.size(), 2);
	OpStack mixed(op(M::And, "\x01"));
	WriteMap::pushOp(mixed, op(M::AddValue, "\x01"), arena);
	ASSERT_EQ(mixed.size(), 2);
	ASSERT(mixed.isDependent());

	// CompareAndClear over a SetValue: equal clears, different keeps.
	OpStack equal(op(M::SetValue, "x")), different(op(M::SetValue, "y"));
	WriteMap::pushOp(equal, op(M::CompareAndClear, "x"), arena);
	WriteMap::pushOp(different, op(M::CompareAndClear, "x"), arena);
	ASSERT(equal == OpStack(cleared()));
	ASSERT(different == OpStack(op(M::SetValue, "y")));
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/mergeOpsRefusals") {
	Arena arena;
	ASSERT_EQ(errorCodeOf([&] { WriteMap::mergeOps(op(M::AddValue, "a"), op(M::CompareAndClear, "a"), arena); }),
	          error_code_operation_failed);
	ASSERT_EQ(errorCodeOf([&] { WriteMap::mergeOps(op(M::SetValue, "a"), op(M::SetVersionstampedKey, "a"), arena); }),
	          error_code_operation_failed);
	ASSERT_EQ(errorCodeOf([&] { WriteMap::mergeOps(op(M::And, "a"), op(M::AddValue, "a"), arena); }),
	          error_code_operation_failed);
	// A refused push leaves the stack as it was.
	OpStack s(op(M::SetValue, "a"));
	ASSERT_EQ(errorCodeOf([&] { WriteMap::pushOp(s, op(M::SetVersionstampedKey, "k"), arena); }),
	          error_code_operation_failed);
	ASSERT(s == OpStack(op(M::SetValue, "a")));
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/resolveOps") {
	Arena arena;
	ASSERT(WriteMap::resolveOps(OpStack(op(M::SetValue, "v")), "old"_sr, arena) == op(M::SetValue, "v"));
	ASSERT(WriteMap::resolveOps(OpStack(op(M::AddValue, "\x05")), Optional<StringRef>(), arena) ==
	       op(M::SetValue, "\x05"));
	ASSERT(WriteMap::resolveOps(OpStack(), "old"_sr, arena) == op(M::SetValue, "old"));
	OpStack two(op(M::AddValue, "\x01"));
	WriteMap::pushOp(two, op(M::Or, "\x10"), arena);
	ASSERT(WriteMap::resolveOps(two, "\x01"_sr, arena) == op(M::SetValue, "\x12"));
	co_return Void();
}
