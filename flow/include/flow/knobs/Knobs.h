// KnobSet: the base of every knob group (the runtime knobs here, the client and server knobs
// above). A knob is a public field of the derived group; KnobSet registers it by its lower-case
// name so that settings given as text can be parsed, set, read and traced by name, and remembers
// the names set that way so that re-running the group's initialisation keeps them.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

// The knob types, in the order of KnobValue's alternatives after NoSuchKnob.
template <class T>
concept KnobType = std::same_as<T, int> || std::same_as<T, double> || std::same_as<T, int64_t> ||
    std::same_as<T, bool> || std::same_as<T, std::string>;

struct NoSuchKnob {
	bool operator==(const NoSuchKnob&) const = default;
};

// A value read or parsed by knob name; NoSuchKnob when no knob has that name.
using KnobValue = std::variant<NoSuchKnob, int, double, int64_t, bool, std::string>;

// Stored per knob as 0 (atomic) or 1 (not atomic), and traced that way.
enum class KnobAtomicity : int32_t { Atomic = 0, NonAtomic = 1 };

// Text conversions of knob values. Trailing characters throw invalid_option_value; text without a
// number, or a number out of range, throws the standard library's conversion error.
double safe_stod(const std::string& text);
int safe_stoi(const std::string& text);       // base 10
int64_t safe_stoi64(const std::string& text); // base 10, no unit suffixes
bool safe_stob(const std::string& text);      // "true"/"false" in any case, else an int other than 0

class KnobSet {
public:
	// Gives the knob its value and registers it, unless it was set by name: then both the
	// field and the registry stay as they are.
	template <KnobType T>
	void defineKnob(T& field, std::string_view name, std::type_identity_t<T> value,
	                KnobAtomicity atomicity = KnobAtomicity::Atomic);

	// Names are looked up exactly as given (registered names are lower case). Each setter only
	// finds a knob of its own type; true when it did and set it.
	bool setValue(std::string_view name, int value) { return set<int>(name, value); }
	bool setValue(std::string_view name, int64_t value) { return set<int64_t>(name, value); }
	bool setValue(std::string_view name, bool value) { return set<bool>(name, value); }
	bool setValue(std::string_view name, double value) { return set<double>(name, value); }
	bool setValue(std::string_view name, std::string value) { return set<std::string>(name, std::move(value)); }
	bool setValue(std::string_view name, const char* value) { return set<std::string>(name, value); }
	// By the value's own type; false for NoSuchKnob.
	bool setValue(std::string_view name, const KnobValue& value);

	// The text as a value of the named knob's type; NoSuchKnob for an unknown name. Text that
	// does not convert throws invalid_option_value.
	KnobValue parseValue(std::string_view name, const std::string& text) const;
	KnobValue getValue(std::string_view name) const;
	// False for a non-atomic knob and for an unknown name.
	bool isAtomic(std::string_view name) const;
	// One "Knob" event (Name, Value, Atomic) per registered knob.
	void traceKnobs() const;

	// Makes the next initialisation apply every default again.
	void clearExplicitlySetKnobs() { explicitlySetKnobs.clear(); }

protected:
	KnobSet() = default;
	~KnobSet() = default;
	KnobSet(const KnobSet&) = delete;
	KnobSet& operator=(const KnobSet&) = delete;

private:
	template <KnobType T>
	struct Entry {
		using Value = T;
		T* field;
		KnobAtomicity atomicity;
	};
	template <KnobType T>
	using Registry = std::map<std::string, Entry<T>, std::less<>>;

	template <KnobType T>
	const Entry<T>* find(std::string_view name) const {
		auto& registry = std::get<Registry<T>>(registries);
		auto it = registry.find(name);
		return it == registry.end() ? nullptr : &it->second;
	}

	// Calls visit with the entry of the first registry, in the order Ts, that holds the name.
	template <KnobType... Ts, class Visit>
	bool visitFirst(std::string_view name, Visit&& visit) const {
		return ([&] {
			const Entry<Ts>* entry = find<Ts>(name);
			if (entry) visit(*entry);
			return entry != nullptr;
		}() || ...);
	}

	template <KnobType T>
	bool set(std::string_view name, T value);

	std::tuple<Registry<double>, Registry<int64_t>, Registry<int>, Registry<std::string>, Registry<bool>> registries;
	std::set<std::string, std::less<>> explicitlySetKnobs;
};

std::string lowerCaseKnobName(std::string_view name);

template <KnobType T>
void KnobSet::defineKnob(T& field, std::string_view name, std::type_identity_t<T> value, KnobAtomicity atomicity) {
	std::string key = lowerCaseKnobName(name);
	if (explicitlySetKnobs.contains(key)) return;
	field = std::move(value);
	std::get<Registry<T>>(registries).insert_or_assign(std::move(key), Entry<T>{&field, atomicity});
}

template <KnobType T>
bool KnobSet::set(std::string_view name, T value) {
	const Entry<T>* entry = find<T>(name);
	if (!entry) return false;
	*entry->field = std::move(value);
	explicitlySetKnobs.insert(lowerCaseKnobName(name));
	return true;
}
