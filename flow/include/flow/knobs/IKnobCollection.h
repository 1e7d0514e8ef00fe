// IKnobCollection: the knob groups of a process, answered together by knob name (define all
// again, parse a setting's text, set, ask atomicity), and the process-wide collection whose
// runtime knobs FLOW_KNOBS designates once it is installed. Collections nest: each kind adds its
// group to the one below it and asks the inner groups first.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flow/knobs/FlowKnobs.h"
#include "flow/knobs/Knobs.h"

// The knob sets of the client layer; only the collections that hold them define them.
class ClientKnobs;
class ServerKnobs;
class TestKnobs;

class IKnobCollection {
public:
	// CLIENT covers the runtime and client knobs, SERVER adds the server knobs, TEST the test knobs.
	enum class Type { CLIENT = 0, SERVER = 1, TEST = 2 };
	using Factory = std::unique_ptr<IKnobCollection> (*)(bool randomize, bool isSimulated);

	virtual ~IKnobCollection() = default;

	// Defines every knob again: knobs set by name keep their values, the others take defaults.
	virtual void initialize(bool randomize, bool isSimulated) = 0;
	// Forgets which knobs were set by name, then defines every knob again.
	virtual void reset(bool randomize, bool isSimulated) = 0;
	virtual const FlowKnobs& getFlowKnobs() const = 0;
	// The text typed as the named knob of the first group that has it; NoSuchKnob when none has.
	// Text that is no value of that knob's type throws invalid_option_value.
	virtual KnobValue parseKnobValue(std::string_view name, const std::string& text) const = 0;
	// Sets the named knob of the value's type in the first group that has one; false when none.
	virtual bool assignKnob(std::string_view name, const KnobValue& value) = 0;
	// True when a group registered the name as atomic.
	virtual bool isAtomic(std::string_view name) const = 0;

	// The client, server and test knob sets; asking a collection for a set it lacks is an internal
	// error.
	virtual const ClientKnobs& getClientKnobs() const;
	virtual const ServerKnobs& getServerKnobs() const;
	virtual const TestKnobs& getTestKnobs() const;
	// Returns the test knobs to their defaults; nothing happens in a collection without them.
	virtual void clearTestKnobs() {}

	// Sets through assignKnob; when no knob took the value, traces "FailedToSetKnob" and throws
	// invalid_option_value.
	void setKnob(std::string_view name, const KnobValue& value);

	// The text typed as the named knob of a collection of the kind (runtime, client, server, test
	// names for TEST); invalid_option for a name no set of that kind has.
	static KnobValue parseKnobValue(std::string_view name, const std::string& text, Type type);
	// Applies (name, value text) settings to the global collection in order. An unknown name or an
	// invalid value is reported on standard error and traced, and the next setting is applied; any
	// other error is reported and thrown, leaving the remaining settings unapplied.
	static void setupKnobs(const std::vector<std::pair<std::string, std::string>>& knobs);

	// A new collection of the kind, every knob defined. Until a higher layer registers its
	// collections (setFactory), CLIENT holds only the runtime knobs and the other kinds are an
	// internal error.
	static std::unique_ptr<IKnobCollection> create(Type type, bool randomize, bool isSimulated);
	static void setFactory(Type type, Factory factory);

	// The process-wide collection, a default CLIENT collection built on first use.
	static const IKnobCollection& getGlobalKnobCollection() { return ensureGlobalKnobCollection(); }
	// Its client knobs, what CLIENT_KNOBS reads. Every client knob read asks for them, so after
	// the first ask they are one load away instead of behind a virtual call; installing a new
	// collection forgets them.
	static const ClientKnobs& getGlobalClientKnobs() {
		if (const ClientKnobs* knobs = globalClientKnobs.load(std::memory_order_relaxed)) [[likely]]
			return *knobs;
		return findGlobalClientKnobs();
	}
	static IKnobCollection& getMutableGlobalKnobCollection() { return ensureGlobalKnobCollection(); }
	// Installs a new global collection and points FLOW_KNOBS at its runtime knobs. Once per
	// process: a second call is an internal error and changes nothing.
	static void setGlobalKnobCollection(Type type, bool randomize, bool isSimulated);

private:
	static IKnobCollection& ensureGlobalKnobCollection() {
		IKnobCollection* collection = globalKnobCollection.get();
		return collection ? *collection : createDefaultGlobalKnobCollection();
	}
	static IKnobCollection& createDefaultGlobalKnobCollection();
	static const ClientKnobs& findGlobalClientKnobs();

	static std::unique_ptr<IKnobCollection> globalKnobCollection;
	static std::atomic<const ClientKnobs*> globalClientKnobs;
};
