// Tests of the text form of knob values.
#include "flow/knobs/KnobValueText.h"

#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/KnobValueText/toString") {
	const std::vector<std::pair<KnobValue, std::string>> cases = {
	    {KnobValue(7), "int:7"},
	    {KnobValue(0.5), "double:0.500000"},
	    {KnobValue(int64_t(-1)), "int64_t:-1"},
	    {KnobValue(true), "bool:1"},
	    {KnobValue(false), "bool:0"},
	    {KnobValue(std::string("abc")), "string:abc"},
	    {KnobValue(std::string()), "string:"},
	    {KnobValue(NoSuchKnob{}), "NoSuchKnob"},
	};
	for (const auto& [value, text] : cases)
		ASSERT_EQ(knobValueToString(value), text);
	co_return Void();
}
