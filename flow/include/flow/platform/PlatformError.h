// How platform operations fail: the errno rule that picks io_error or platform_error, and the
// process-wide fault-injection hook that the simulator installs so that hooked operations can be
// made to fail before they touch the operating system.
#pragma once

#include "flow/actor/Error.h"

// (operation name, source file, source line, error code) -> whether to fail the operation now.
using FaultInjectionHook = bool (*)(const char* operation, const char* file, int line, int errorCode);

// Unset in a normal process; the simulator installs its decision here.
extern FaultInjectionHook faultInjectionHook;

// Read only by the simulator's fault decisions: while false they never inject.
void setFaultInjectionAllowed(bool allowed);
bool faultInjectionAllowed();

// io_error for EROFS and EIO, platform_error for any other errno.
Error errnoToError();

// Throws `error` marked as injected when the hook is set and answers true.
void injectPlatformFault(const char* operation, const char* file, int line, const Error& error);

#define INJECT_PLATFORM_FAULT(error, operation) injectPlatformFault(operation, __FILE__, __LINE__, error)
