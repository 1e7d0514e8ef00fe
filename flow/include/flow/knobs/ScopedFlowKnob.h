// ScopedFlowKnob: gives one field of the runtime knobs in force a value for the life of a test
// scope, and puts the old value back afterwards. For tests only: knobs are otherwise set by name
// through the knob collection before the program starts its work.
#pragma once

#include "flow/knobs/FlowKnobs.h"

template <class T>
class ScopedFlowKnob {
public:
	ScopedFlowKnob(T FlowKnobs::*field, T value) : knob(&(const_cast<FlowKnobs*>(FLOW_KNOBS)->*field)), saved(*knob) {
		*knob = value;
	}
	~ScopedFlowKnob() { *knob = saved; }
	ScopedFlowKnob(const ScopedFlowKnob&) = delete;
	ScopedFlowKnob& operator=(const ScopedFlowKnob&) = delete;

	void set(T value) { *knob = value; }

private:
	T* knob;
	T saved;
};
