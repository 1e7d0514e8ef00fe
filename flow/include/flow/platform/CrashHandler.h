// The fatal-signal handler: on SIGILL, SIGFPE, SIGSEGV, SIGBUS, SIGABRT (a crash) or SIGUSR2 (a
// termination request) it runs the registered crash callbacks (key wiping first), reports the
// signal with a backtrace on the console and as a "Crash" or "ProcessTerminated" event, flushes the
// trace log and lets the signal end the process with its default action.
#pragma once

#include <functional>

// Installed once at start-up, after checkMonotonicClock.
void installFatalSignalHandlers();
// Appended to the callbacks the handler runs before it reports; an empty function is ignored.
// Register at start-up: the handler reads the list without a lock.
void registerCrashCallback(std::function<void()> callback);
void fatalSignalHandler(int sig);
