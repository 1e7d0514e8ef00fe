// Test support for the knob sets: the golden knob tables kept as TSV files in tests/testdata
// (knob, type, default with every other knob at its default), and reading a whole set by name.
#pragma once

#include <string>
#include <vector>

#include "flow/knobs/Knobs.h"
#include "qvnclient/knobs/KnobCatalogue.h"

struct GoldenKnob {
	std::string name;
	std::string type;
	std::string defaultText; // "-" when the table states no default
};

// Reads tests/testdata/<fileName>.
std::vector<GoldenKnob> loadGoldenKnobTable(const std::string& fileName);

// Asserts that the catalogue lists exactly the golden knobs in the same order and types, that every
// knob is registered under its lower-case name, and that each stated default is the knob's value.
void checkKnobSetAgainstGolden(const KnobSet& knobs, KnobCatalogue catalogue, const std::vector<GoldenKnob>& golden);

// Every knob's current value, in catalogue order.
std::vector<KnobValue> knobValues(const KnobSet& knobs, KnobCatalogue catalogue);
