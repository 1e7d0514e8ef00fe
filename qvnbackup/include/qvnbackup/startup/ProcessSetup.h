// The process set-up between the option scan and the start of a command or agent, in its fixed
// order: trace and TLS network options, the error table, the allocation-failure handler, the
// memory quota, the backup agent object, the network, the memory monitor, the knobs, the
// "ProgramStart" event, the blob credentials and the ranges. The steps owned by the database
// client come in as hooks, so the order lives in one function whatever provides them.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/util/Optional.h"
#include "flow/util/Void.h"
#include "qvnbackup/options/CommandLineSettings.h"

struct ProcessSetupHooks {
	BackupTLSConfig::NetworkOptionSetter setNetworkOption;
	std::function<void()> constructAgent;
	std::function<void()> setupNetwork;
	std::function<void(const std::vector<std::pair<std::string, std::string>>&)> applyKnobs;
	// The network's blob-credential file list, or null when the network has none.
	std::function<std::vector<std::string>*()> networkBlobCredentials;
};

struct ProcessSetupResult {
	// False after the message of a step that ends the run with status 1.
	bool ok = false;
	// Held for the whole run; ready at once for a memory limit of 0.
	Future<Void> memoryMonitor;
};

// Errors of steps without their own message (the trace options, the knobs) propagate.
ProcessSetupResult setUpProcess(CommandLineSettings& settings, ProgramType kind, const std::vector<std::string>& words,
                                const ProcessSetupHooks& hooks, std::FILE* err = stderr);

// The status of a run whose event loop has ended, from the started actor's stopAfter result: 0
// when it ended (normally or with one of the errors that count as a normal end), 1 when it
// failed, and 1 when the loop stopped before it ended at all.
int exitStatusAfterLoop(const Future<Optional<Void>>& result);

// The knob step of the real process: the settings in command-line order, then every knob
// defined again (not randomised, not simulated) so that derived knobs follow.
void applyKnobSettings(const std::vector<std::pair<std::string, std::string>>& knobs);
