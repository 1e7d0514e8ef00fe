// Short results are formatted once into a stack buffer; only longer ones are formatted twice.
#include "flow/util/Format.h"

#include <cstdio>

#include "flow/actor/Assert.h"
#include "flow/metrics/CodeProbe.h"

int vsformat(std::string& out, const char* fmt, va_list args) {
	char buf[200];
	va_list firstPass;
	va_copy(firstPass, args);
	int size = vsnprintf(buf, sizeof(buf), fmt, firstPass);
	va_end(firstPass);
	if (size < 0) return -1;
	if (size < int(sizeof(buf))) {
		out.assign(buf, size);
		return size;
	}

	CODE_PROBE(true, "large format result");
	std::string result(size_t(size) + 1, '\0');
	int written = vsnprintf(result.data(), result.size(), fmt, args);
	if (written < 0 || size_t(written) >= result.size()) return -1;
	result.resize(written);
	out = std::move(result);
	return written;
}

std::string format(const char* fmt, ...) {
	std::string result;
	va_list args;
	va_start(args, fmt);
	int size = vsformat(result, fmt, args);
	va_end(args);
	ASSERT(size >= 0);
	return result;
}
