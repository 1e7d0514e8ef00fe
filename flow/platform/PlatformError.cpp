// The errno rule and the fault-injection hook of the platform layer.
#include "flow/platform/PlatformError.h"

#include <atomic>
#include <cerrno>

FaultInjectionHook faultInjectionHook = nullptr;

namespace {
std::atomic<bool> faultInjectionAllowedFlag{true};
}

void setFaultInjectionAllowed(bool allowed) {
	faultInjectionAllowedFlag = allowed;
}

bool faultInjectionAllowed() {
	return faultInjectionAllowedFlag;
}

Error errnoToError() {
	return errno == EROFS || errno == EIO ? io_error() : platform_error();
}

void injectPlatformFault(const char* operation, const char* file, int line, const Error& error) {
	if (faultInjectionHook && faultInjectionHook(operation, file, line, error.code())) throw error.asInjectedFault();
}
