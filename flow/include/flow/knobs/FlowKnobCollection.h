// FlowKnobCollection: the innermost knob collection, holding the runtime knobs alone. Programs of
// the runtime layer use it as their CLIENT collection; the client collection nests it.
#pragma once

#include "flow/knobs/FlowKnobs.h"
#include "flow/knobs/IKnobCollection.h"

class FlowKnobCollection final : public IKnobCollection {
public:
	FlowKnobCollection(bool randomize, bool isSimulated) : flowKnobs(randomize, isSimulated) {}

	void initialize(bool randomize, bool isSimulated) override { flowKnobs.initialize(randomize, isSimulated); }
	void reset(bool randomize, bool isSimulated) override {
		flowKnobs.clearExplicitlySetKnobs();
		flowKnobs.initialize(randomize, isSimulated);
	}
	const FlowKnobs& getFlowKnobs() const override { return flowKnobs; }
	KnobValue parseKnobValue(std::string_view name, const std::string& text) const override {
		return flowKnobs.parseValue(name, text);
	}
	bool assignKnob(std::string_view name, const KnobValue& value) override { return flowKnobs.setValue(name, value); }
	bool isAtomic(std::string_view name) const override { return flowKnobs.isAtomic(name); }

private:
	FlowKnobs flowKnobs;
};
