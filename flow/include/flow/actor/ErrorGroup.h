// joinErrorGroup: ties one task to a group of tasks that fail together. The first member to fail
// fails the group with its error; when the group fails first, the member is abandoned (cancelled)
// and fails with the group's error.
#pragma once

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/util/Void.h"

template <class T>
Future<T> joinErrorGroup(Future<T> member, Promise<Void> group) {
	Optional<Error> failure;
	try {
		auto r = co_await choose(member, group.getFuture());
		if (r.index() == 0) co_return std::get<0>(r);
		// The group is never given a value; treat one as a broken group.
		throw internal_error();
	} catch (...) {
		failure = currentError();
	}
	if (failure.get().code() != error_code_operation_cancelled && group.canBeSet()) group.sendError(failure.get());
	throw failure.get();
}
