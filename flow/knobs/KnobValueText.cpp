// The text form of knob values.
#include "flow/knobs/KnobValueText.h"

#include "flow/util/Format.h"

std::string knobValueToString(const KnobValue& value) {
	switch (value.index()) {
	case 1:
		return format("int:%d", std::get<int>(value));
	case 2:
		return format("double:%lf", std::get<double>(value));
	case 3:
		return format("int64_t:%lld", static_cast<long long>(std::get<int64_t>(value)));
	case 4:
		return format("bool:%d", std::get<bool>(value) ? 1 : 0);
	case 5:
		return "string:" + std::get<std::string>(value);
	}
	return "NoSuchKnob";
}
