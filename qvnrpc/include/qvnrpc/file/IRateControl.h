// IRateControl: a budget of units that callers wait on before paced work. The page cache attaches
// one to a file to pace its write-backs and fails its waiters when the file goes away.
#pragma once

#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/util/Void.h"

class IRateControl {
public:
	virtual ~IRateControl() = default;
	// Ready once n units are granted.
	virtual Future<Void> waitAllowance(int n) = 0;
	// Fails every current waiter with e; later waits are served as usual.
	virtual void killWaiters(const Error& e) = 0;
	virtual void addReference() = 0;
	virtual void releaseReference() = 0;
};
