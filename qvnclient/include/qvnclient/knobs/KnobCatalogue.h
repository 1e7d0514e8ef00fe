// A static listing of a knob set's knobs in definition order, generated from the set's knob
// table: what the golden-table tests and "every knob is settable" checks walk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

enum class KnobKind { Int, Int64, Double, Bool, String };

struct KnobCatalogueEntry {
	const char* name; // as defined, upper case
	KnobKind kind;
	bool atomic;
	const char* defaultText; // the default expression as written in the table
};

using KnobCatalogue = std::span<const KnobCatalogueEntry>;

template <class T>
constexpr KnobKind knobKindOf() {
	if constexpr (std::is_same_v<T, int>)
		return KnobKind::Int;
	else if constexpr (std::is_same_v<T, int64_t>)
		return KnobKind::Int64;
	else if constexpr (std::is_same_v<T, double>)
		return KnobKind::Double;
	else if constexpr (std::is_same_v<T, bool>)
		return KnobKind::Bool;
	else {
		static_assert(std::is_same_v<T, std::string>);
		return KnobKind::String;
	}
}

// "int", "int64", "double", "bool" or "string".
const char* knobKindName(KnobKind kind);
