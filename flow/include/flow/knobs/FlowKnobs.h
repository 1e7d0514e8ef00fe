// FlowKnobs: the runtime's own tunables, one public field per knob (FlowKnobTable.h), read
// everywhere through FLOW_KNOBS, e.g. FLOW_KNOBS->DISABLE_ASSERTS.
#pragma once

#include <cstdint>
#include <string>

#include "flow/knobs/Knobs.h"

class FlowKnobs : public KnobSet {
public:
#define FLOW_KNOB(type, name, ...) type name;
#define FLOW_KNOB_NONATOMIC(type, name, ...) type name;
#define FLOW_KNOB_RANDOMIZED(type, name, ...) type name;
#include "flow/knobs/FlowKnobTable.h"
#undef FLOW_KNOB
#undef FLOW_KNOB_NONATOMIC
#undef FLOW_KNOB_RANDOMIZED

	FlowKnobs(bool randomize, bool isSimulated) {
		initialize(randomize, isSimulated);
	}

	// Defines every knob again in table order. Knobs set by name keep their values (though a
	// randomization rule may still overwrite them); every other knob takes its default.
	void initialize(bool randomize, bool isSimulated);
};

// Built during static initialisation, before any other static initialiser of the program runs,
// with plain defaults (randomize and isSimulated false).
extern FlowKnobs bootstrapGlobalFlowKnobs;
// The runtime knobs in force: bootstrapGlobalFlowKnobs from load time until the knob collection
// is installed (IKnobCollection::setGlobalKnobCollection), then that collection's.
extern const FlowKnobs* FLOW_KNOBS;
