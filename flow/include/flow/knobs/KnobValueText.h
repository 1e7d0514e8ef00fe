// The text form of a knob value, used in trace events about knob settings.
#pragma once

#include <string>

#include "flow/knobs/Knobs.h"

// "int:%d", "double:%lf", "int64_t:%lld", "bool:%d" (1 or 0) or "string:" followed by the text;
// "NoSuchKnob" for no value.
std::string knobValueToString(const KnobValue& value);
