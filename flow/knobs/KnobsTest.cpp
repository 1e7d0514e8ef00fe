// Tests of knob registries and text conversions: the parse test every runtime carries, the
// conversion edge cases, the per-operation search orders and set-by-name surviving
// re-initialisation.
#include "flow/knobs/Knobs.h"

#include <functional>
#include <stdexcept>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/Knobs/ParseKnobValue") {
	ASSERT_EQ(safe_stod("4.0"), 4.0);
	ASSERT_EQ(safe_stoi("4"), 4);
	ASSERT_EQ(safe_stoi64("4"), 4);
	try {
		safe_stoi64("4GiB");
		UNREACHABLE();
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_invalid_option_value);
	}
	ASSERT_EQ(safe_stob("true"), true);
	ASSERT_EQ(safe_stob("false"), false);
	co_return Void();
}

namespace {

enum class Outcome { Value, InvalidOptionValue, StandardError };

template <class T>
struct ConversionCase {
	const char* text;
	Outcome outcome;
	T value;
};

template <class T>
void checkConversions(T (*convert)(const std::string&), const std::vector<ConversionCase<T>>& cases) {
	for (const auto& c : cases) {
		Outcome outcome = Outcome::Value;
		T value{};
		try {
			value = convert(c.text);
		} catch (Error& e) {
			ASSERT_EQ(e.code(), error_code_invalid_option_value);
			outcome = Outcome::InvalidOptionValue;
		} catch (std::logic_error&) {
			outcome = Outcome::StandardError;
		}
		ASSERT(outcome == c.outcome);
		if (outcome == Outcome::Value) ASSERT_EQ(value, c.value);
	}
}

} // namespace

TEST_CASE("/flow/Knobs/conversions") {
	using enum Outcome;
	checkConversions<bool>(safe_stob, {
	                                      {"1", Value, true},
	                                      {"2", Value, true},
	                                      {"-1", Value, true},
	                                      {"0", Value, false},
	                                      {"TRUE", Value, true},
	                                      {"False", Value, false},
	                                      {"yes", StandardError, false},
	                                      {"1 ", InvalidOptionValue, false},
	                                  });
	checkConversions<double>(safe_stod, {
	                                        {" 4.0", Value, 4.0},
	                                        {"4.0 ", InvalidOptionValue, 0},
	                                        {"1e3", Value, 1000.0},
	                                        {"0x10", Value, 16.0},
	                                        {"", StandardError, 0},
	                                        {"1e999", StandardError, 0},
	                                    });
	// Integers are decimal: no other base, no unit suffix, and their type's range.
	checkConversions<int>(safe_stoi, {
	                                     {" -12", Value, -12},
	                                     {"+7", Value, 7},
	                                     {"010", Value, 10},
	                                     {"0x10", InvalidOptionValue, 0},
	                                     {"2147483648", StandardError, 0},
	                                     {"abc", StandardError, 0},
	                                 });
	checkConversions<int64_t>(safe_stoi64, {
	                                           {"-9223372036854775808", Value, INT64_MIN},
	                                           {"9223372036854775808", StandardError, 0},
	                                           {"4GiB", InvalidOptionValue, 0},
	                                       });
	co_return Void();
}

namespace {

// A knob group whose "shared" name is registered under four types, to show which registry each
// operation asks first.
struct FixtureKnobs : KnobSet {
	double DOUBLE_KNOB;
	int INT_KNOB;
	int64_t INT64_KNOB;
	bool BOOL_KNOB;
	std::string STRING_KNOB;
	int sharedInt;
	int64_t sharedInt64;
	bool sharedBool;
	std::string sharedString;

	FixtureKnobs() { initialize(); }
	void initialize() {
		defineKnob(DOUBLE_KNOB, "DOUBLE_KNOB", 1.5);
		defineKnob(INT_KNOB, "INT_KNOB", 2, KnobAtomicity::NonAtomic);
		defineKnob(INT64_KNOB, "INT64_KNOB", int64_t(1) << 40);
		defineKnob(BOOL_KNOB, "BOOL_KNOB", true);
		defineKnob(STRING_KNOB, "STRING_KNOB", "text");
		defineKnob(sharedInt, "SHARED", 1);
		defineKnob(sharedInt64, "SHARED", 2, KnobAtomicity::NonAtomic);
		defineKnob(sharedBool, "SHARED", true);
		defineKnob(sharedString, "SHARED", "s");
	}
};

} // namespace

TEST_CASE("/flow/Knobs/KnobSet") {
	FixtureKnobs knobs;

	// Names are registered in lower case and looked up exactly as given.
	ASSERT(knobs.parseValue("int_knob", "-3") == KnobValue(-3));
	ASSERT(knobs.parseValue("INT_KNOB", "not a number") == KnobValue(NoSuchKnob()));
	ASSERT(knobs.parseValue("string_knob", "") == KnobValue(std::string()));
	ASSERT(knobs.getValue("double_knob") == KnobValue(1.5));
	ASSERT(knobs.getValue("int64_knob") == KnobValue(int64_t(1) << 40));
	ASSERT(knobs.getValue("nothing") == KnobValue(NoSuchKnob()));
	bool invalid = false;
	try {
		knobs.parseValue("bool_knob", "maybe");
	} catch (...) {
		Error e = currentError();
		invalid = e.code() == error_code_invalid_option_value;
	}
	ASSERT(invalid);

	// Parsing asks double, bool, int64, int, string; reading and atomicity ask double, int64,
	// int, string, bool.
	ASSERT(knobs.parseValue("shared", "1") == KnobValue(true));
	ASSERT(knobs.getValue("shared") == KnobValue(int64_t(2)));
	ASSERT(!knobs.isAtomic("shared"));
	ASSERT(knobs.isAtomic("double_knob") && !knobs.isAtomic("int_knob") && !knobs.isAtomic("nothing"));

	// A setter finds only a knob of its own type.
	ASSERT(!knobs.setValue("double_knob", 3));
	ASSERT_EQ(knobs.DOUBLE_KNOB, 1.5);
	ASSERT(!knobs.setValue("DOUBLE_KNOB", 3.0));
	ASSERT(!knobs.setValue("double_knob", KnobValue(NoSuchKnob())));
	ASSERT(knobs.setValue("double_knob", 3.0));
	ASSERT(knobs.setValue("string_knob", "other"));
	ASSERT(knobs.setValue("int64_knob", KnobValue(int64_t(-1))));

	// Set knobs survive a re-initialisation until the set of set names is emptied.
	knobs.initialize();
	ASSERT_EQ(knobs.DOUBLE_KNOB, 3.0);
	ASSERT(knobs.STRING_KNOB == "other");
	ASSERT_EQ(knobs.INT64_KNOB, -1);
	ASSERT_EQ(knobs.INT_KNOB, 2);
	knobs.clearExplicitlySetKnobs();
	knobs.initialize();
	ASSERT_EQ(knobs.DOUBLE_KNOB, 1.5);
	ASSERT(knobs.STRING_KNOB == "text");
	co_return Void();
}

TEST_CASE("/flow/Knobs/traceKnobs") {
	FixtureKnobs knobs;
	TraceEventCapture capture;
	knobs.traceKnobs();
	std::vector<std::string> lines;
	for (const TraceFieldList& event : capture.eventsOfType("Knob"))
		lines.push_back(TraceEventCapture::field(event, "Name") + "=" + TraceEventCapture::field(event, "Value") + "/" +
		                TraceEventCapture::field(event, "Atomic"));
	// Registries in the order double, int, int64, string, bool; names in order within each.
	const std::vector<std::string> expected = {
	    "double_knob=1.5/0",  "int_knob=2/1",  "shared=1/0", "int64_knob=1099511627776/0", "shared=2/1", "shared=s/0",
	    "string_knob=text/0", "bool_knob=1/0", "shared=1/0",
	};
	ASSERT(lines == expected);
	co_return Void();
}
