// Knob registries by name, and the text conversions of knob values.
#include "flow/knobs/Knobs.h"

#include <algorithm>

#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"

namespace {

// Converts with the standard function, which skips leading white space and throws its own
// errors for text without a number or out of range; anything left over is an invalid value.
template <class Convert>
auto convertWhole(const std::string& text, Convert convert) {
	size_t used = 0;
	auto value = convert(text, &used);
	if (used != text.size()) throw invalid_option_value();
	return value;
}

template <KnobType T>
T parseAs(const std::string& text) {
	if constexpr (std::same_as<T, double>)
		return safe_stod(text);
	else if constexpr (std::same_as<T, bool>)
		return safe_stob(text);
	else if constexpr (std::same_as<T, int64_t>)
		return safe_stoi64(text);
	else if constexpr (std::same_as<T, int>)
		return safe_stoi(text);
	else
		return text;
}

} // namespace

double safe_stod(const std::string& text) {
	return convertWhole(text, [](const std::string& t, size_t* used) { return std::stod(t, used); });
}

int safe_stoi(const std::string& text) {
	return convertWhole(text, [](const std::string& t, size_t* used) { return std::stoi(t, used, 10); });
}

int64_t safe_stoi64(const std::string& text) {
	return convertWhole(text, [](const std::string& t, size_t* used) { return int64_t(std::stoll(t, used, 10)); });
}

bool safe_stob(const std::string& text) {
	std::string lower = lowerCaseKnobName(text);
	if (lower == "true") return true;
	if (lower == "false") return false;
	return safe_stoi(text) != 0;
}

std::string lowerCaseKnobName(std::string_view name) {
	std::string lower(name);
	// ASCII letters only: the names are identifiers, and locale rules must not apply.
	std::transform(lower.begin(), lower.end(), lower.begin(),
	               [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
	return lower;
}

bool KnobSet::setValue(std::string_view name, const KnobValue& value) {
	return std::visit(
	    [&]<class T>(const T& v) {
		    if constexpr (KnobType<T>)
			    return set<T>(name, v);
		    else
			    return false;
	    },
	    value);
}

KnobValue KnobSet::parseValue(std::string_view name, const std::string& text) const {
	KnobValue result;
	try {
		visitFirst<double, bool, int64_t, int, std::string>(
		    name, [&]<class T>(const Entry<T>&) { result = parseAs<T>(text); });
	} catch (...) {
		// Whatever went wrong, the caller learns only that the text is no value of this knob.
		throw invalid_option_value();
	}
	return result;
}

KnobValue KnobSet::getValue(std::string_view name) const {
	KnobValue result;
	visitFirst<double, int64_t, int, std::string, bool>(name, [&](const auto& entry) { result = *entry.field; });
	return result;
}

bool KnobSet::isAtomic(std::string_view name) const {
	bool atomic = false;
	visitFirst<double, int64_t, int, std::string, bool>(
	    name, [&](const auto& entry) { atomic = entry.atomicity == KnobAtomicity::Atomic; });
	return atomic;
}

void KnobSet::traceKnobs() const {
	auto traceRegistry = [](const auto& registry) {
		for (const auto& [name, entry] : registry) {
			TraceEvent("Knob")
			    .detail("Name", name)
			    .detail("Value", *entry.field)
			    .detail("Atomic", int32_t(entry.atomicity));
		}
	};
	traceRegistry(std::get<Registry<double>>(registries));
	traceRegistry(std::get<Registry<int>>(registries));
	traceRegistry(std::get<Registry<int64_t>>(registries));
	traceRegistry(std::get<Registry<std::string>>(registries));
	traceRegistry(std::get<Registry<bool>>(registries));
}
