// Test helper: runs a body and gives the code of the Error it throws, or 0 when it throws none,
// so that tables of cases can name the error each case must end in.
#pragma once

#include <utility>

#include "flow/actor/Error.h"

template <class F>
int errorCodeOf(F&& body) {
	try {
		std::forward<F>(body)();
	} catch (Error& e) {
		return e.code();
	}
	return 0;
}
