// IRateControl: a budget of units that callers wait on before paced work. The page cache attaches
// one to a file to pace its write-backs and fails its waiters when the file goes away; the HTTP
// client takes bytes from one per piece it sends and returns what the connection did not accept.
// Unlimited is the budget that never makes anyone wait.
#pragma once

#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"

class IRateControl {
public:
	virtual ~IRateControl() = default;
	// Ready once n units are granted.
	virtual Future<Void> waitAllowance(int n) = 0;
	// Units granted but not used; a budget that does not bank units ignores them.
	virtual void returnUnits(int) {}
	// Fails every current waiter with e; later waits are served as usual.
	virtual void killWaiters(const Error& e) = 0;
	// Grants every current waiter at once.
	virtual void releaseWaiters() {}
	virtual void addReference() = 0;
	virtual void releaseReference() = 0;
};

class Unlimited final : public IRateControl, public ThreadUnsafeReferenceCounted<Unlimited> {
public:
	Future<Void> waitAllowance(int) override { return Void(); }
	void killWaiters(const Error&) override {}
	void addReference() override { ThreadUnsafeReferenceCounted<Unlimited>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<Unlimited>::releaseReference(); }
};
