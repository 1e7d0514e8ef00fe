// Creation of knob collections by kind, the process-wide collection, and the setting of knobs
// from text.
#include "flow/knobs/IKnobCollection.h"

#include <array>
#include <cstdio>
#include <variant>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobCollection.h"
#include "flow/knobs/KnobValueText.h"
#include "flow/trace/Trace.h"

namespace {

std::unique_ptr<IKnobCollection> makeFlowKnobCollection(bool randomize, bool isSimulated) {
	return std::make_unique<FlowKnobCollection>(randomize, isSimulated);
}

std::array<IKnobCollection::Factory, 3>& factories() {
	static std::array<IKnobCollection::Factory, 3> byType = {&makeFlowKnobCollection, nullptr, nullptr};
	return byType;
}

} // namespace

// Constant-initialised, so it is empty before any static initialiser can ask for it.
constinit std::unique_ptr<IKnobCollection> IKnobCollection::globalKnobCollection;
constinit std::atomic<const ClientKnobs*> IKnobCollection::globalClientKnobs{nullptr};

IKnobCollection& IKnobCollection::createDefaultGlobalKnobCollection() {
	globalKnobCollection = create(Type::CLIENT, false, false);
	return *globalKnobCollection;
}

const ClientKnobs& IKnobCollection::findGlobalClientKnobs() {
	const ClientKnobs& knobs = getGlobalKnobCollection().getClientKnobs();
	globalClientKnobs.store(&knobs, std::memory_order_relaxed);
	return knobs;
}

std::unique_ptr<IKnobCollection> IKnobCollection::create(Type type, bool randomize, bool isSimulated) {
	size_t index = size_t(type);
	UNSTOPPABLE_ASSERT(index < factories().size() && factories()[index]);
	return factories()[index](randomize, isSimulated);
}

void IKnobCollection::setFactory(Type type, Factory factory) {
	factories().at(size_t(type)) = factory;
}

void IKnobCollection::setGlobalKnobCollection(Type type, bool randomize, bool isSimulated) {
	std::unique_ptr<IKnobCollection> installed = create(type, randomize, isSimulated);
	ensureGlobalKnobCollection();
	// Checked before anything changes, and the old collection is destroyed only after FLOW_KNOBS
	// has moved on, so FLOW_KNOBS never designates a destroyed knob set.
	ASSERT(FLOW_KNOBS == &bootstrapGlobalFlowKnobs);
	std::swap(globalKnobCollection, installed);
	FLOW_KNOBS = &globalKnobCollection->getFlowKnobs();
	globalClientKnobs.store(nullptr, std::memory_order_relaxed);
}

const ClientKnobs& IKnobCollection::getClientKnobs() const {
	UNREACHABLE();
}

const ServerKnobs& IKnobCollection::getServerKnobs() const {
	UNREACHABLE();
}

const TestKnobs& IKnobCollection::getTestKnobs() const {
	UNREACHABLE();
}

void IKnobCollection::setKnob(std::string_view name, const KnobValue& value) {
	if (assignKnob(name, value)) return;
	TraceEvent(SevWarnAlways, "FailedToSetKnob").detail("KnobName", name).detail("KnobValue", knobValueToString(value));
	throw invalid_option_value();
}

// One collection per kind, never changed after it is built, only types parsed values.
KnobValue IKnobCollection::parseKnobValue(std::string_view name, const std::string& text, Type type) {
	static std::array<std::unique_ptr<IKnobCollection>, 3> parsers;
	size_t index = size_t(type);
	UNSTOPPABLE_ASSERT(index < parsers.size());
	if (!parsers[index]) parsers[index] = create(type, false, false);
	KnobValue value = parsers[index]->parseKnobValue(name, text);
	if (std::holds_alternative<NoSuchKnob>(value)) throw invalid_option();
	return value;
}

void IKnobCollection::setupKnobs(const std::vector<std::pair<std::string, std::string>>& knobs) {
	for (const auto& [name, text] : knobs) {
		try {
			KnobValue value = getGlobalKnobCollection().parseKnobValue(name, text);
			if (std::holds_alternative<NoSuchKnob>(value)) throw invalid_option();
			getMutableGlobalKnobCollection().setKnob(name, value);
		} catch (Error& e) {
			if (e.code() == error_code_invalid_option) {
				fprintf(stderr, "WARNING: Invalid knob option '%s'\n", name.c_str());
				TraceEvent(SevWarnAlways, "InvalidKnobName").detail("Knob", name).detail("Value", text);
			} else if (e.code() == error_code_invalid_option_value) {
				fprintf(stderr, "WARNING: Invalid value '%s' for knob option '%s'\n", text.c_str(), name.c_str());
				TraceEvent(SevWarnAlways, "InvalidKnobValue").detail("Knob", name).detail("Value", text);
			} else {
				fprintf(stderr, "ERROR: Failed to set knob option '%s': %s\n", name.c_str(), e.what());
				TraceEvent(SevError, "FailedToSetKnob").error(e).detail("Knob", name).detail("Value", text);
				throw;
			}
		}
	}
}
