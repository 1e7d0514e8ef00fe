// Loads the golden knob tables and compares knob sets with them.
#include "support/KnobTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"

namespace {

// The build names the folder of test data files (tests/testdata) in QVN_TEST_DATA_DIR.
std::string testDataPath(const std::string& fileName) {
	return std::string(QVN_TEST_DATA_DIR) + "/" + fileName;
}

std::string kindName(const KnobValue& value) {
	switch (value.index()) {
	case 1:
		return "int";
	case 2:
		return "double";
	case 3:
		return "int64";
	case 4:
		return "bool";
	case 5:
		return "string";
	}
	return "none";
}

void checkValue(const std::string& name, const KnobValue& value, const std::string& expected) {
	std::string actual;
	if (const int* v = std::get_if<int>(&value))
		actual = std::to_string(*v);
	else if (const int64_t* v = std::get_if<int64_t>(&value))
		actual = std::to_string(*v);
	else if (const bool* v = std::get_if<bool>(&value))
		actual = *v ? "true" : "false";
	else if (const std::string* v = std::get_if<std::string>(&value))
		actual = *v;
	else {
		double wanted = std::strtod(expected.c_str(), nullptr);
		double got = std::get<double>(value);
		actual = std::fabs(got - wanted) <= 1e-12 * std::fabs(wanted) ? expected : std::to_string(got);
	}
	ASSERT_EQ(name + "=" + actual, name + "=" + expected);
}

} // namespace

std::vector<GoldenKnob> loadGoldenKnobTable(const std::string& fileName) {
	std::ifstream in(testDataPath(fileName));
	if (!in) throw file_not_found();
	std::vector<GoldenKnob> table;
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#') continue;
		std::istringstream fields(line);
		GoldenKnob knob;
		std::getline(fields, knob.name, '\t');
		std::getline(fields, knob.type, '\t');
		std::getline(fields, knob.defaultText);
		table.push_back(std::move(knob));
	}
	return table;
}

void checkKnobSetAgainstGolden(const KnobSet& knobs, KnobCatalogue catalogue, const std::vector<GoldenKnob>& golden) {
	ASSERT_EQ(catalogue.size(), golden.size());
	for (size_t i = 0; i < golden.size(); ++i) {
		const GoldenKnob& expected = golden[i];
		ASSERT_EQ(std::string(catalogue[i].name), expected.name);
		ASSERT_EQ(expected.name + ":" + knobKindName(catalogue[i].kind), expected.name + ":" + expected.type);
		KnobValue value = knobs.getValue(lowerCaseKnobName(expected.name));
		ASSERT_EQ(expected.name + ":" + kindName(value), expected.name + ":" + expected.type);
		ASSERT(knobs.getValue(expected.name).index() == 0); // registered in lower case only
		if (expected.defaultText != "-") checkValue(expected.name, value, expected.defaultText);
	}
}

std::vector<KnobValue> knobValues(const KnobSet& knobs, KnobCatalogue catalogue) {
	std::vector<KnobValue> values;
	for (const KnobCatalogueEntry& entry : catalogue)
		values.push_back(knobs.getValue(lowerCaseKnobName(entry.name)));
	return values;
}
