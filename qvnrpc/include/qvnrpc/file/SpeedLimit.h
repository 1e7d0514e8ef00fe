// SpeedLimit: the rate control that grants at most `limit` units (bytes or requests) per window
// of `windowSeconds`, from a budget that refills with the event loop's time and never holds more
// than one window. Units are taken at once; a caller in deficit waits until refills would have
// paid for it, so callers are served in the order they asked. The blob-store endpoint paces its
// requests and bytes with it.
#pragma once

#include <cstdint>

#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "qvnrpc/file/IRateControl.h"

class SpeedLimit final : public IRateControl, public ThreadUnsafeReferenceCounted<SpeedLimit> {
public:
	// The budget starts empty. Limits below 1 are refused (internal_error): callers check them.
	SpeedLimit(int limit, double windowSeconds);
	// Waiters still pending finish when their delays elapse; none fails.
	~SpeedLimit() override;

	Future<Void> waitAllowance(int n) override;
	// Back up to the window's limit; negative counts are ignored.
	void returnUnits(int n) override;
	void killWaiters(const Error& e) override;
	// Current waiters proceed; the deficit stays for the next callers.
	void releaseWaiters() override;

	void addReference() override { ThreadUnsafeReferenceCounted<SpeedLimit>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<SpeedLimit>::releaseReference(); }

	int64_t currentBudget() const { return budget; }

private:
	int limit;
	double windowSeconds;
	double lastRefill;
	int64_t budget = 0;
	Promise<Void> wakeSignal;
};
