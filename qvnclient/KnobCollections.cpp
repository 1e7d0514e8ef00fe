// The client, server and test knob collections, and their registration as the collections that
// IKnobCollection::create builds.
#include "qvnclient/KnobCollections.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "flow/Error.h"

namespace {

// A whole-text integer as strtoll reads it with base 0 ("0x" hexadecimal, a leading 0 octal,
// leading white space and a sign allowed), within [min, max].
int64_t parseKnobInteger(const std::string& text, int64_t min, int64_t max) {
	errno = 0;
	char* end = nullptr;
	long long value = std::strtoll(text.c_str(), &end, 0);
	if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < min || value > max)
		throw invalid_option_value();
	return value;
}

// Types the text by the named knob of one set; NoSuchKnob when the set has no such knob. Integers
// take any base strtoll accepts; the other types parse as the knob set does.
KnobValue parseKnob(const KnobSet& knobs, std::string_view name, const std::string& text) {
	KnobValue current = knobs.getValue(name);
	if (std::holds_alternative<int>(current)) return int(parseKnobInteger(text, INT_MIN, INT_MAX));
	if (std::holds_alternative<int64_t>(current)) return int64_t(parseKnobInteger(text, LLONG_MIN, LLONG_MAX));
	if (std::holds_alternative<bool>(current)) {
		std::string lower = lowerCaseKnobName(text);
		if (lower == "true" || lower == "false") return lower == "true";
		return parseKnobInteger(text, INT_MIN, INT_MAX) != 0;
	}
	return knobs.parseValue(name, text);
}

bool found(const KnobValue& value) {
	return !std::holds_alternative<NoSuchKnob>(value);
}

template <class Collection>
std::unique_ptr<IKnobCollection> makeCollection(bool randomize, bool isSimulated) {
	return std::make_unique<Collection>(randomize, isSimulated);
}

struct CollectionRegistration {
	CollectionRegistration() {
		IKnobCollection::setFactory(IKnobCollection::Type::CLIENT, &makeCollection<ClientKnobCollection>);
		IKnobCollection::setFactory(IKnobCollection::Type::SERVER, &makeCollection<ServerKnobCollection>);
		IKnobCollection::setFactory(IKnobCollection::Type::TEST, &makeCollection<TestKnobCollection>);
	}
};

// Registered before any default-priority static initialiser can ask for the global collection.
__attribute__((init_priority(102))) const CollectionRegistration registration;

} // namespace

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
	KnobValue value = parseKnob(flowKnobs, name, text);
	return found(value) ? value : parseKnob(clientKnobs, name, text);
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
	return found(value) ? value : parseKnob(serverKnobs, name, text);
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
	return found(value) ? value : parseKnob(testKnobs, name, text);
}

bool TestKnobCollection::assignKnob(std::string_view name, const KnobValue& value) {
	return serverCollection.assignKnob(name, value) || testKnobs.setValue(name, value);
}

bool TestKnobCollection::isAtomic(std::string_view name) const {
	return serverCollection.isAtomic(name) || testKnobs.isAtomic(name);
}
