// The process event registry: the table in force plus the changes held back while triggers run,
// so a trigger walks the table in place without copying it.
#include "flow/platform/ProcessEvents.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "flow/actor/Assert.h"

namespace ProcessEvents {

struct Registration : NonCopyable {
	Registration(std::vector<StringRef> names, Callback callback);
	~Registration();

	std::vector<StringRef> names;
	Callback callback;
};

namespace {

using RegistrationsByName = std::unordered_map<StringRef, std::unordered_map<Registration*, Registration*>>;

struct Registry {
	int triggerDepth = 0;
	RegistrationsByName eventMap;
	// Dropped during a trigger, still in eventMap until the outermost trigger ends.
	std::map<Registration*, std::vector<StringRef>> removeMap;
	// Made during a trigger, not yet in eventMap.
	RegistrationsByName insertMap;

	void applyPendingChanges() {
		for (const auto& [registration, names] : removeMap)
			for (StringRef name : names)
				eventMap[name].erase(registration);
		removeMap.clear();
		for (const auto& [name, registrations] : insertMap)
			for (const auto& entry : registrations)
				eventMap[name].insert(entry);
		insertMap.clear();
	}
};

Registry& registry() {
	static Registry* instance = new Registry();
	return *instance;
}

} // namespace

Registration::Registration(std::vector<StringRef> names, Callback callback) : callback(std::move(callback)) {
	// A name listed twice registers once.
	for (StringRef name : names)
		if (std::find(this->names.begin(), this->names.end(), name) == this->names.end()) this->names.push_back(name);
	Registry& r = registry();
	RegistrationsByName& target = r.triggerDepth > 0 ? r.insertMap : r.eventMap;
	for (StringRef name : this->names)
		target[name].emplace(this, this);
}

Registration::~Registration() {
	Registry& r = registry();
	if (r.triggerDepth == 0) {
		for (StringRef name : names)
			r.eventMap[name].erase(this);
		return;
	}
	// Made during the running trigger: it lives in insertMap only and leaves it now.
	bool inInsertMap = false;
	bool removedEverywhere = true;
	for (StringRef name : names) {
		auto entry = r.insertMap.find(name);
		if (entry == r.insertMap.end() || entry->second.erase(this) == 0) {
			ASSERT_ABORT(!inInsertMap);
			removedEverywhere = false;
			break;
		}
		if (entry->second.empty()) r.insertMap.erase(entry);
		inInsertMap = true;
	}
	if (!removedEverywhere) r.removeMap.emplace(this, names);
}

Event::Event(StringRef name, Callback callback)
    : registration(std::make_unique<Registration>(std::vector<StringRef>{name}, std::move(callback))) {}

Event::Event(std::vector<StringRef> names, Callback callback)
    : registration(std::make_unique<Registration>(std::move(names), std::move(callback))) {}

Event::~Event() = default;

void listenForever(StringRef name, Callback callback) {
	// Never dropped: the registration lives until the process ends.
	new Registration({name}, std::move(callback));
}

void trigger(StringRef name, const std::any& value, const Error& error) {
	Registry& r = registry();
	struct DepthGuard {
		Registry& r;
		explicit DepthGuard(Registry& r) : r(r) { ++r.triggerDepth; }
		~DepthGuard() {
			if (--r.triggerDepth == 0) r.applyPendingChanges();
		}
	} guard(r);

	auto entry = r.eventMap.find(name);
	if (entry == r.eventMap.end()) return;
	for (const auto& [identity, registration] : entry->second) {
		if (r.removeMap.count(identity)) continue;
		try {
			registration->callback(name, value, error);
		} catch (...) {
			UNSTOPPABLE_ASSERT(false);
		}
	}
}

} // namespace ProcessEvents
