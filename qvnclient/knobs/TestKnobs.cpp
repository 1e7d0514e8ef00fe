// Defines the ten test knobs; they have no alternatives and take no draws.
#include "qvnclient/knobs/TestKnobs.h"

TestKnobs::TestKnobs() {
	initialize();
}

void TestKnobs::initialize() {
#define QVN_DEFINE(type, NAME, dflt, atomic)                                                                           \
	defineKnob(NAME, #NAME, type(dflt), atomic ? KnobAtomicity::Atomic : KnobAtomicity::NonAtomic);
	QVN_TEST_KNOB_TABLE(QVN_DEFINE)
#undef QVN_DEFINE
}

bool TestKnobs::operator==(const TestKnobs& other) const {
#define QVN_EQUAL(type, NAME, ...) &&NAME == other.NAME
	return true QVN_TEST_KNOB_TABLE(QVN_EQUAL);
#undef QVN_EQUAL
}

KnobCatalogue TestKnobs::catalogue() {
#define QVN_ENTRY(type, NAME, dflt, atomic) KnobCatalogueEntry{#NAME, knobKindOf<type>(), atomic, #dflt},
	static constexpr KnobCatalogueEntry entries[] = {QVN_TEST_KNOB_TABLE(QVN_ENTRY)};
#undef QVN_ENTRY
	return entries;
}
