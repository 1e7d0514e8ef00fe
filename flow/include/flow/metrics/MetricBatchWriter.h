// The metrics writer: drains a time-series collection into a metric store. At each roll it
// flushes every metric's blocks closed by that roll, runs the deferred header reads and commits,
// and only then retires the roll, so the backlog that decides which levels may log shrinks only as
// fast as the store keeps up. It also enables the metrics it finds and registers their fields.
#pragma once

#include <string>

#include "flow/actor/Future.h"
#include "flow/metrics/MetricBatch.h"
#include "flow/metrics/TDMetric.h"
#include "flow/util/Void.h"

// Runs until cancelled; `prefix` leads every key and `instance` names this process in them. The
// collection and the store must outlive it.
Future<Void> metricBatchWriter(TDMetricCollection* collection, IMetricDB* db, std::string prefix, std::string instance);
