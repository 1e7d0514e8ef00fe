// errorCodeOf: runs a callable and returns the code of the Error it throws, 0 when it returns;
// lets tests state expected failures as data.
#pragma once

#include "flow/Error.h"

template <class F>
int errorCodeOf(F&& f) {
	try {
		f();
	} catch (Error& e) {
		return e.code();
	}
	return 0;
}
