// The client, server and test knob collections, and their registration as the collections that
// IKnobCollection::create builds.
#include "qvnclient/knobs/KnobCollections.h"

#include <memory>

#include "flow/actor/Error.h"

namespace {

bool found(const KnobValue& value) {
	return !std::holds_alternative<NoSuchKnob>(value);
}

template <class Collection>
std::unique_ptr<IKnobCollection> makeCollection(bool randomize, bool isSimulated) {
	return std::make_unique<Collection>(randomize, isSimulated);
}

struct EarlyRegistration {
	EarlyRegistration() { registerKnobCollections(); }
};

// Registered before any default-priority static initialiser can ask for the global collection.
__attribute__((init_priority(102))) const EarlyRegistration earlyRegistration;

} // namespace

bool registerKnobCollections() {
	IKnobCollection::setFactory(IKnobCollection::Type::CLIENT, &makeCollection<ClientKnobCollection>);
	IKnobCollection::setFactory(IKnobCollection::Type::SERVER, &makeCollection<ServerKnobCollection>);
	IKnobCollection::setFactory(IKnobCollection::Type::TEST, &makeCollection<TestKnobCollection>);
	return true;
}

ClientKnobCollection::ClientKnobCollection(bool randomize, bool isSimulated)
    : flowKnobs(randomize, isSimulated), clientKnobs(randomize) {}

void ClientKnobCollection::initialize(bool randomize, bool isSimulated) {
	flowKnobs.initialize(randomize, isSimulated);
	clientKnobs.initialize(randomize);
}

void ClientKnobCollection::reset(bool randomize, bool isSimulated) {
	flowKnobs.clearExplicitlySetKnobs();
	flowKnobs.initialize(randomize, isSimulated);
	clientKnobs.clearExplicitlySetKnobs();
	clientKnobs.initialize(randomize);
}

KnobValue ClientKnobCollection::parseKnobValue(std::string_view name, const std::string& text) const {
	KnobValue value = flowKnobs.parseValue(name, text);
	return found(value) ? value : clientKnobs.parseValue(name, text);
}

bool ClientKnobCollection::assignKnob(std::string_view name, const KnobValue& value) {
	return flowKnobs.setValue(name, value) || clientKnobs.setValue(name, value);
}

bool ClientKnobCollection::isAtomic(std::string_view name) const {
	return flowKnobs.isAtomic(name) || clientKnobs.isAtomic(name);
}

ServerKnobCollection::ServerKnobCollection(bool randomize, bool isSimulated)
    : clientCollection(randomize, isSimulated),
      serverKnobs(randomize, &clientCollection.mutableClientKnobs(), isSimulated) {}

void ServerKnobCollection::initialize(bool randomize, bool isSimulated) {
	clientCollection.initialize(randomize, isSimulated);
	serverKnobs.initialize(randomize, &clientCollection.mutableClientKnobs(), isSimulated);
}

void ServerKnobCollection::reset(bool randomize, bool isSimulated) {
	clientCollection.reset(randomize, isSimulated);
	serverKnobs.clearExplicitlySetKnobs();
	serverKnobs.initialize(randomize, &clientCollection.mutableClientKnobs(), isSimulated);
}

KnobValue ServerKnobCollection::parseKnobValue(std::string_view name, const std::string& text) const {
	KnobValue value = clientCollection.parseKnobValue(name, text);
	return found(value) ? value : serverKnobs.parseValue(name, text);
}

bool ServerKnobCollection::assignKnob(std::string_view name, const KnobValue& value) {
	return clientCollection.assignKnob(name, value) || serverKnobs.setValue(name, value);
}

bool ServerKnobCollection::isAtomic(std::string_view name) const {
	return clientCollection.isAtomic(name) || serverKnobs.isAtomic(name);
}

// Every knob of the four sets is defined a second time by the collection's own initialisation.
TestKnobCollection::TestKnobCollection(bool randomize, bool isSimulated) : serverCollection(randomize, isSimulated) {
	initialize(randomize, isSimulated);
}

void TestKnobCollection::initialize(bool randomize, bool isSimulated) {
	serverCollection.initialize(randomize, isSimulated);
	testKnobs.initialize();
}

void TestKnobCollection::reset(bool randomize, bool isSimulated) {
	serverCollection.reset(randomize, isSimulated);
	clearTestKnobs();
}

void TestKnobCollection::clearTestKnobs() {
	testKnobs.clearExplicitlySetKnobs();
	testKnobs.initialize();
}

KnobValue TestKnobCollection::parseKnobValue(std::string_view name, const std::string& text) const {
	KnobValue value = serverCollection.parseKnobValue(name, text);
	return found(value) ? value : testKnobs.parseValue(name, text);
}

bool TestKnobCollection::assignKnob(std::string_view name, const KnobValue& value) {
	return serverCollection.assignKnob(name, value) || testKnobs.setValue(name, value);
}

bool TestKnobCollection::isAtomic(std::string_view name) const {
	return serverCollection.isAtomic(name) || testKnobs.isAtomic(name);
}
