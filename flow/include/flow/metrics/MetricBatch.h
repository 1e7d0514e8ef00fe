// MetricBatch: what one flush of the time-series metrics hands to the metric database writer -
// new blocks, bytes to append to stored blocks, and deferred work that must first read the
// database. IMetricDB is the metric store: the one question deferred work asks, and the commit.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flow/memory/Standalone.h"
#include "flow/actor/Future.h"
#include "flow/util/Optional.h"
#include "flow/memory/StringRef.h"
#include "flow/util/Void.h"

struct MetricBatch;

class IMetricDB {
public:
	virtual ~IMetricDB() = default;
	// The bytes of the last block stored under the key prefix, if any.
	virtual Future<Optional<Standalone<StringRef>>> readLastBlock(std::string keyPrefix) = 0;
	// Stores the batch's inserts and updates and appends its appends to the blocks stored under
	// their keys, all at once.
	virtual Future<Void> commit(const MetricBatch& batch) = 0;
};

struct MetricBatch {
	using Callback = std::function<Future<Void>(IMetricDB*, MetricBatch&)>;

	std::vector<std::pair<std::string, std::string>> inserts;
	std::vector<std::pair<std::string, std::string>> appends;
	// Keys set outright, such as a metric's latest-value marker.
	std::vector<std::pair<std::string, std::string>> updates;
	// Each receives the database and the batch its own blocks go to.
	std::vector<Callback> callbacks;
};
