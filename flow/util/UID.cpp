// UID text forms.
#include "flow/util/UID.h"

#include <cinttypes>
#include <cstdio>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"

std::string UID::toString() const {
	char text[33];
	snprintf(text, sizeof(text), "%016" PRIx64 "%016" PRIx64, part[0], part[1]);
	return text;
}

std::string UID::shortString() const {
	char text[17];
	snprintf(text, sizeof(text), "%016" PRIx64, part[0]);
	return text;
}

namespace {

// Reads the two 16-digit halves; answers how many were read.
int scanHalves(const std::string& s, UID& out) {
	unsigned long first = 0, second = 0;
	int r = sscanf(s.c_str(), "%16lx%16lx", &first, &second);
	out = UID(first, second);
	return r;
}

} // namespace

UID UID::fromString(const std::string& s) {
	ASSERT(s.size() == 32);
	UID id;
	int r = scanHalves(s, id);
	ASSERT(r == 2);
	return id;
}

UID UID::fromStringChecked(const std::string& s) {
	UID id;
	if (s.size() != 32 || scanHalves(s, id) != 2) throw operation_failed();
	return id;
}
