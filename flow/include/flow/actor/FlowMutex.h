// FlowMutex: a single-holder lock handed from holder to holder in the order of take() calls.
// A holder releases by sending on its Lock; one that drops its Lock unreleased makes the next
// holder's take fail with broken_promise (or never finish, with neverOnBrokenPromise).
#pragma once

#include "flow/actor/Future.h"
#include "flow/actor/GenericActors.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Void.h"

class FlowMutex : NonCopyable {
public:
	struct Lock {
		Promise<Void> promise;
		void release() { promise.send(Void()); }
	};

	explicit FlowMutex(bool neverOnBrokenPromise = false) : neverOnBrokenPromise(neverOnBrokenPromise) {
		lastPromise.send(Void());
	}

	Future<Lock> take() {
		Lock newLock;
		Future<Void> previous = lastPromise.getFuture();
		Future<Lock> granted =
		    previous.isReady() && !previous.isError() ? Future<Lock>(newLock) : tag(previous, newLock);
		lastPromise = newLock.promise;
		return neverOnBrokenPromise ? brokenPromiseToNever(granted) : granted;
	}

private:
	bool neverOnBrokenPromise;
	Promise<Void> lastPromise; // the release signal of the most recent holder
};
