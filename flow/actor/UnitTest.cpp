// The registry's list and the parameters' text conversions.
#include "flow/actor/UnitTest.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

UnitTest* unitTestList = nullptr;

void registerUnitTest(UnitTest* test, const char* name, const char* file, int line, UnitTestFunction func) {
	test->name = name;
	test->file = file;
	test->line = line;
	test->func = func;
	test->next = unitTestList;
	unitTestList = test;
}

void UnitTestParameters::set(const std::string& name, const std::string& value) {
	std::printf("setting %s = %s\n", name.c_str(), value.c_str());
	params[name] = value;
}

void UnitTestParameters::setInt(const std::string& name, int64_t value) {
	char text[32];
	std::snprintf(text, sizeof(text), "%" PRId64, value);
	set(name, std::string(text));
}

void UnitTestParameters::set(const std::string& name, double value) {
	char text[64];
	std::snprintf(text, sizeof(text), "%g", value);
	set(name, std::string(text));
}

Optional<std::string> UnitTestParameters::get(const std::string& name) const {
	auto it = params.find(name);
	if (it == params.end()) return {};
	return it->second;
}

Optional<int64_t> UnitTestParameters::getInt(const std::string& name) const {
	return get(name).map([](const std::string& text) -> int64_t { return std::strtoll(text.c_str(), nullptr, 10); });
}

Optional<double> UnitTestParameters::getDouble(const std::string& name) const {
	return get(name).map([](const std::string& text) { return std::strtod(text.c_str(), nullptr); });
}

namespace {
Optional<std::string>& skipReason() {
	static Optional<std::string> reason;
	return reason;
}
} // namespace

void skipUnitTest(std::string reason) {
	skipReason() = std::move(reason);
}

Optional<std::string> takeUnitTestSkipReason() {
	return std::exchange(skipReason(), Optional<std::string>());
}
