// ConfigKnobValueRef: one typed knob value as the configuration database stores and carries it,
// pointing into an arena (ConfigKnobValue owns its arena). Named apart from flow's KnobValue, the
// parse result that may also be NoSuchKnob; the alternatives here keep their stored order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "flow/memory/Arena.h"
#include "flow/knobs/Knobs.h"
#include "flow/serialize/Serializer.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"

class ConfigKnobValueRef {
public:
	// The index of each alternative is part of the serialized form: never reorder.
	using Value = std::variant<int, double, int64_t, bool, StringRef>;

	ConfigKnobValueRef() : value(0) {}
	explicit ConfigKnobValueRef(int v) : value(v) {}
	explicit ConfigKnobValueRef(double v) : value(v) {}
	explicit ConfigKnobValueRef(int64_t v) : value(v) {}
	explicit ConfigKnobValueRef(bool v) : value(v) {}
	explicit ConfigKnobValueRef(StringRef v) : value(v) {}
	// A text literal would otherwise become a bool.
	ConfigKnobValueRef(const char*) = delete;
	// Copies the bytes alternative into `arena`.
	ConfigKnobValueRef(Arena& arena, const ConfigKnobValueRef& from);

	// The parsed value with a string's bytes copied into `arena`. NoSuchKnob is a caller's fault.
	static ConfigKnobValueRef create(Arena& arena, const KnobValue& parsed);

	// "int:", "double:", "int64_t:", "bool:" or "string:" and the value, for traces.
	std::string toString() const;
	// The stored form: the packed one-element tuple of the value.
	Standalone<StringRef> toValue() const;
	// The value as knob sets take it, a string's bytes copied.
	KnobValue toKnobValue() const;
	// Sets the knob of this name and of this value's own type; false when `knobs` has none.
	bool visitSetKnob(std::string_view name, KnobSet& knobs) const;

	const Value& get() const { return value; }
	int expectedSize() const;
	bool operator==(const ConfigKnobValueRef&) const = default;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, value);
	}

private:
	Value value;
};

using ConfigKnobValue = Standalone<ConfigKnobValueRef>;
