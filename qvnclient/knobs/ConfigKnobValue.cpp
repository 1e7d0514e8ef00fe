// The conversions of a configuration-database knob value: from a parsed text, to its trace text,
// to its stored tuple and onto a knob set.
#include "qvnclient/knobs/ConfigKnobValue.h"

#include "flow/actor/Assert.h"
#include "flow/util/Format.h"
#include "qvnclient/types/Tuple.h"

namespace {
template <class... Fs>
struct Overloaded : Fs... {
	using Fs::operator()...;
};
} // namespace

ConfigKnobValueRef::ConfigKnobValueRef(Arena& arena, const ConfigKnobValueRef& from) : value(from.value) {
	if (const StringRef* bytes = std::get_if<StringRef>(&from.value)) value = StringRef(arena, *bytes);
}

ConfigKnobValueRef ConfigKnobValueRef::create(Arena& arena, const KnobValue& parsed) {
	return std::visit(Overloaded{[](NoSuchKnob) {
		                             ASSERT_WE_THINK(false);
		                             return ConfigKnobValueRef(0);
	                             },
	                             [&](const std::string& text) { return ConfigKnobValueRef(StringRef(arena, text)); },
	                             [](auto v) { return ConfigKnobValueRef(v); }},
	                  parsed);
}

std::string ConfigKnobValueRef::toString() const {
	return std::visit(Overloaded{[](int v) { return format("int:%d", v); },
	                             [](double v) { return format("double:%lf", v); },
	                             [](int64_t v) { return format("int64_t:%lld", (long long)v); },
	                             [](bool v) { return format("bool:%d", v ? 1 : 0); },
	                             [](StringRef v) { return "string:" + std::string(v.toStringView()); }},
	                  value);
}

Standalone<StringRef> ConfigKnobValueRef::toValue() const {
	Tuple tuple;
	// int and int64 share the integer element, so equal numbers store equal bytes.
	std::visit(Overloaded{[&](int v) { tuple.append(int64_t(v)); }, [&](auto v) { tuple.append(v); }}, value);
	return tuple.pack();
}

KnobValue ConfigKnobValueRef::toKnobValue() const {
	return std::visit(Overloaded{[](StringRef v) { return KnobValue(std::string(v.toStringView())); },
	                             [](auto v) { return KnobValue(v); }},
	                  value);
}

bool ConfigKnobValueRef::visitSetKnob(std::string_view name, KnobSet& knobs) const {
	return knobs.setValue(name, toKnobValue());
}

int ConfigKnobValueRef::expectedSize() const {
	const StringRef* bytes = std::get_if<StringRef>(&value);
	return bytes ? bytes->size() : 0;
}
