// ActorLineage: what the sampling profiler records about a chain of actors: named property
// records and a parent lineage. References may be taken and dropped on any thread; the lock is
// the profiler's.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "flow/util/Reference.h"

struct LineagePropertiesBase {
	virtual ~LineagePropertiesBase() = default;
};

template <class Derived>
struct LineageProperties : LineagePropertiesBase {};

// The actor-name property.
struct NameLineage : LineageProperties<NameLineage> {
	static constexpr std::string_view name = "Actor";
	const char* actorName = nullptr;
};

struct ActorLineage : ThreadSafeReferenceCounted<ActorLineage> {
	std::vector<std::pair<std::string_view, std::unique_ptr<LineagePropertiesBase>>> properties;
	Reference<ActorLineage> parent;
	std::mutex mutex;
};
