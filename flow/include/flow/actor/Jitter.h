// The jitter of the runtime's timed waits: d seconds become d × (DELAY_JITTER_OFFSET +
// DELAY_JITTER_RANGE × r), r uniform in [0, 1) from the deterministic random source.
#pragma once

#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"

inline double jittered(double seconds) {
	return seconds *
	       (FLOW_KNOBS->DELAY_JITTER_OFFSET + FLOW_KNOBS->DELAY_JITTER_RANGE * deterministicRandom()->uniform01());
}
