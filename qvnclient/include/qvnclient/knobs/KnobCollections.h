// The client, server and test knob collections. Each nests the one below it by value and answers
// by knob name by asking the inner sets first: runtime, client, server, test. They are registered
// with IKnobCollection::create for their kinds during static initialisation.
#pragma once

#include "flow/knobs/FlowKnobs.h"
#include "flow/knobs/IKnobCollection.h"
#include "qvnclient/knobs/ClientKnobs.h"
#include "qvnclient/knobs/ServerKnobs.h"
#include "qvnclient/knobs/TestKnobs.h"

class ClientKnobCollection final : public IKnobCollection {
public:
	ClientKnobCollection(bool randomize, bool isSimulated);

	void initialize(bool randomize, bool isSimulated) override;
	void reset(bool randomize, bool isSimulated) override;
	const FlowKnobs& getFlowKnobs() const override { return flowKnobs; }
	const ClientKnobs& getClientKnobs() const override { return clientKnobs; }
	KnobValue parseKnobValue(std::string_view name, const std::string& text) const override;
	bool assignKnob(std::string_view name, const KnobValue& value) override;
	bool isAtomic(std::string_view name) const override;

	// The client knobs that a server knob initialisation adjusts.
	ClientKnobs& mutableClientKnobs() { return clientKnobs; }

private:
	FlowKnobs flowKnobs;
	ClientKnobs clientKnobs;
};

class ServerKnobCollection final : public IKnobCollection {
public:
	ServerKnobCollection(bool randomize, bool isSimulated);

	void initialize(bool randomize, bool isSimulated) override;
	void reset(bool randomize, bool isSimulated) override;
	const FlowKnobs& getFlowKnobs() const override { return clientCollection.getFlowKnobs(); }
	const ClientKnobs& getClientKnobs() const override { return clientCollection.getClientKnobs(); }
	const ServerKnobs& getServerKnobs() const override { return serverKnobs; }
	KnobValue parseKnobValue(std::string_view name, const std::string& text) const override;
	bool assignKnob(std::string_view name, const KnobValue& value) override;
	bool isAtomic(std::string_view name) const override;

private:
	ClientKnobCollection clientCollection;
	ServerKnobs serverKnobs;
};

class TestKnobCollection final : public IKnobCollection {
public:
	TestKnobCollection(bool randomize, bool isSimulated);

	void initialize(bool randomize, bool isSimulated) override;
	void reset(bool randomize, bool isSimulated) override;
	const FlowKnobs& getFlowKnobs() const override { return serverCollection.getFlowKnobs(); }
	const ClientKnobs& getClientKnobs() const override { return serverCollection.getClientKnobs(); }
	const ServerKnobs& getServerKnobs() const override { return serverCollection.getServerKnobs(); }
	const TestKnobs& getTestKnobs() const override { return testKnobs; }
	void clearTestKnobs() override;
	KnobValue parseKnobValue(std::string_view name, const std::string& text) const override;
	bool assignKnob(std::string_view name, const KnobValue& value) override;
	bool isAtomic(std::string_view name) const override;

private:
	ServerKnobCollection serverCollection;
	TestKnobs testKnobs;
};

// Registers these collections with IKnobCollection::create (again is harmless). Every file that
// includes this header calls it during static initialisation, so any program that reads
// CLIENT_KNOBS links the collections and installs them as the kinds' collections.
bool registerKnobCollections();
inline const bool knobCollectionsRegistered = registerKnobCollections();

// The client knobs of the process-wide collection, looked up on every use so that a replacement
// of the collection is seen at once.
#define CLIENT_KNOBS (&IKnobCollection::getGlobalClientKnobs())
