// allAlternativesFailedDelay: the back-off of a request path whose every alternative server is
// known failed. It waits for an alternative to come back or for a delay that grows with how long
// the process has kept seeing such failures; the record of that is shared by every caller.
#pragma once

#include "flow/actor/Future.h"
#include "flow/util/Void.h"

// Network-clock seconds, zero at process start.
struct AlternativesFailureRecord {
	double failureWindowStart = 0; // start of the current run of failures
	double lastFailureTime = 0;    // the latest call
	double lastSkipTime = 0;       // the latest call let through with the minimum delay
};

// The process's record; network thread only.
AlternativesFailureRecord& alternativesFailureRecord();

// Enters a call made at `time` into `record` and gives its delay before jitter.
double alternativesFailureBackoff(AlternativesFailureRecord& record, double time);

// Void when `okFuture` is ready first (its error when it fails), all_alternatives_failed when the
// jittered back-off passes first.
Future<Void> allAlternativesFailedDelay(Future<Void> okFuture);
