// Configuration knob values: their trace text, stored tuple bytes, serialized form and setting of
// knobs by the value's own type.
#include "qvnclient/knobs/ConfigKnobValue.h"

#include <vector>

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/knobs/TestKnobs.h"
#include "qvnclient/types/Tuple.h"

namespace {
Standalone<StringRef> bytesOf(std::initializer_list<uint8_t> bytes) {
	std::string s(bytes.begin(), bytes.end());
	return Standalone<StringRef>(StringRef(s));
}

struct ValueCase {
	ConfigKnobValueRef value;
	std::string text;
	Standalone<StringRef> stored;
};

// One case per alternative, plus the boundaries of the text and stored forms.
std::vector<ValueCase> valueCases() {
	return {
	    {ConfigKnobValueRef(1), "int:1", bytesOf({0x15, 0x01})},
	    {ConfigKnobValueRef(-2147483647 - 1), "int:-2147483648", bytesOf({0x10, 0x7F, 0xFF, 0xFF, 0xFF})},
	    {ConfigKnobValueRef(1.5), "double:1.500000", bytesOf({0x21, 0xBF, 0xF8, 0, 0, 0, 0, 0, 0})},
	    {ConfigKnobValueRef(int64_t(1)), "int64_t:1", bytesOf({0x15, 0x01})},
	    {ConfigKnobValueRef(int64_t(-1)), "int64_t:-1", bytesOf({0x13, 0xFE})},
	    {ConfigKnobValueRef(true), "bool:1", bytesOf({0x27})},
	    {ConfigKnobValueRef(false), "bool:0", bytesOf({0x26})},
	    {ConfigKnobValueRef("abc"_sr), "string:abc", bytesOf({0x01, 'a', 'b', 'c', 0x00})},
	    {ConfigKnobValueRef("a\x00"_sr), std::string("string:a\0", 9), bytesOf({0x01, 'a', 0x00, 0xFF, 0x00})},
	};
}
} // namespace

TEST_CASE("/qvnclient/ConfigDB/KnobValue/textAndStoredForms") {
	for (const ValueCase& c : valueCases()) {
		ASSERT_EQ(c.value.toString(), c.text);
		ASSERT(c.value.toValue() == c.stored);
		ASSERT_EQ(Tuple::unpack(c.value.toValue()).size(), size_t(1));
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ConfigDB/KnobValue/serializedAndArenaCopies") {
	for (const ValueCase& c : valueCases()) {
		Standalone<StringRef> serialized = BinaryWriter::toValue(c.value, IncludeVersion());
		BinaryReader reader(serialized.begin(), serialized.size(), IncludeVersion());
		ConfigKnobValueRef readRef;
		reader >> readRef;
		const ConfigKnobValue read(readRef);
		ASSERT(read == c.value);
		ASSERT_EQ(read.get().index(), c.value.get().index());

		// The owning copy keeps its bytes after the source's arena is gone.
		Optional<ConfigKnobValue> copy;
		{
			Arena arena;
			copy = ConfigKnobValue(ConfigKnobValueRef(arena, c.value));
		}
		ASSERT(copy.get() == c.value);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ConfigDB/KnobValue/createFromParsed") {
	Arena arena;
	ASSERT(ConfigKnobValueRef::create(arena, KnobValue(7)) == ConfigKnobValueRef(7));
	ASSERT(ConfigKnobValueRef::create(arena, KnobValue(int64_t(7))) == ConfigKnobValueRef(int64_t(7)));
	ASSERT(ConfigKnobValueRef::create(arena, KnobValue(0.25)) == ConfigKnobValueRef(0.25));
	ASSERT(ConfigKnobValueRef::create(arena, KnobValue(true)) == ConfigKnobValueRef(true));
	std::string text = "value";
	ConfigKnobValueRef fromText = ConfigKnobValueRef::create(arena, KnobValue(text));
	text[0] = 'X';
	ASSERT(fromText == ConfigKnobValueRef("value"_sr));
	// int and int64 of one number are different values that store the same bytes.
	ASSERT(!(ConfigKnobValueRef(1) == ConfigKnobValueRef(int64_t(1))));
	co_return Void();
}

TEST_CASE("/qvnclient/ConfigDB/KnobValue/visitSetKnob") {
	struct SetCase {
		const char* name;
		ConfigKnobValueRef value;
		bool found;
	};
	const SetCase cases[] = {
	    {"test_long", ConfigKnobValueRef(int64_t(5)), true},
	    {"test_long", ConfigKnobValueRef(5), false}, // the value's own type picks the knob
	    {"test_int", ConfigKnobValueRef(6), true},
	    {"test_double", ConfigKnobValueRef(2.5), true},
	    {"test_bool", ConfigKnobValueRef(true), true},
	    {"test_string", ConfigKnobValueRef("text"_sr), true},
	    {"TEST_INT", ConfigKnobValueRef(6), false},
	    {"no_such_knob", ConfigKnobValueRef(6), false},
	};
	for (const SetCase& c : cases) {
		TestKnobs knobs;
		const TestKnobs defaults;
		ASSERT_EQ(c.value.visitSetKnob(c.name, knobs), c.found);
		ASSERT_EQ(knobs != defaults, c.found);
		if (c.found) ASSERT(knobs.getValue(c.name) == c.value.toKnobValue());
	}
	co_return Void();
}
