// FlowKnobs::initialize, driven by the knob table, and the bootstrap knob set that FLOW_KNOBS
// designates until the knob collection takes over.
#include "flow/knobs/FlowKnobs.h"

#include <cmath>

#include "flow/actor/Buggify.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/platform/Platform.h"

void FlowKnobs::initialize(bool randomize, bool isSimulated) {
#define SIMULATED(plain, simulated) (isSimulated ? (simulated) : (plain))
#define FLOW_KNOB(type, name, value) defineKnob(name, #name, value);
#define FLOW_KNOB_NONATOMIC(type, name, value) defineKnob(name, #name, value, KnobAtomicity::NonAtomic);
#define FLOW_KNOB_RANDOMIZED(type, name, value, rule)                                                                  \
	defineKnob(name, #name, value);                                                                                    \
	if (randomize) {                                                                                                   \
		auto& knob = name;                                                                                             \
		rule;                                                                                                          \
	}
#include "flow/knobs/FlowKnobTable.h"
#undef SIMULATED
#undef FLOW_KNOB
#undef FLOW_KNOB_NONATOMIC
#undef FLOW_KNOB_RANDOMIZED
}

// Priority 101 runs before every initialiser without one, in any translation unit, so code that
// runs during static initialisation already reads constructed knobs through FLOW_KNOBS.
__attribute__((init_priority(101))) FlowKnobs bootstrapGlobalFlowKnobs(false, false);
constinit const FlowKnobs* FLOW_KNOBS = &bootstrapGlobalFlowKnobs;
