// The ten knobs of the test knob collection: one of each type, atomic and not, so that
// configuration-database tests can parse and set every kind of value by name.
#pragma once

#include <cstdint>
#include <string>

#include "flow/knobs/Knobs.h"
#include "qvnclient/knobs/KnobCatalogue.h"

// Rows: KNOB(type, NAME, default, atomic), in definition order.
// clang-format off
#define QVN_TEST_KNOB_TABLE(KNOB) \
    KNOB(int64_t, TEST_LONG, 0, false) \
    KNOB(int, TEST_INT, 0, false) \
    KNOB(double, TEST_DOUBLE, 0.0, false) \
    KNOB(bool, TEST_BOOL, false, false) \
    KNOB(std::string, TEST_STRING, "", false) \
    KNOB(int64_t, TEST_ATOMIC_LONG, 0, true) \
    KNOB(int, TEST_ATOMIC_INT, 0, true) \
    KNOB(double, TEST_ATOMIC_DOUBLE, 0.0, true) \
    KNOB(bool, TEST_ATOMIC_BOOL, false, true) \
    KNOB(std::string, TEST_ATOMIC_STRING, "", true)
// clang-format on

class TestKnobs : public KnobSet {
public:
#define QVN_FIELD(type, NAME, ...) type NAME{};
	QVN_TEST_KNOB_TABLE(QVN_FIELD)
#undef QVN_FIELD

	TestKnobs();
	void initialize();

	// All ten values equal; doubles compare numerically, so a NaN equals nothing.
	bool operator==(const TestKnobs& other) const;
	bool operator!=(const TestKnobs& other) const {
		return !(*this == other);
	}

	static KnobCatalogue catalogue();
};
