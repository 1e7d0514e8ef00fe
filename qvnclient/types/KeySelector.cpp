// The text form of a selector, as traces and the special key space print it.
#include "qvnclient/types/KeySelector.h"

#include "flow/util/Format.h"

std::string KeySelectorRef::toString() const {
	const std::string k = printable(key);
	if (offset > 0) {
		return format(orEqual ? "%d+firstGreaterThan(%s)" : "%d+firstGreaterOrEqual(%s)", offset - 1, k.c_str());
	}
	return format(orEqual ? "%d+lastLessOrEqual(%s)" : "%d+lastLessThan(%s)", offset, k.c_str());
}
