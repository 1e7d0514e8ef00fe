// The ordered set-up of a run.
#include "qvnbackup/startup/ProcessSetup.h"

#include <new>

#include "flow/actor/Error.h"
#include "flow/knobs/IKnobCollection.h"
#include "flow/metrics/MemoryUsageMonitor.h"
#include "flow/platform/Platform.h"
#include "qvnbackup/commands/StartCommands.h"
#include "qvnbackup/options/ProgramStartEvent.h"

ProcessSetupResult setUpProcess(CommandLineSettings& settings, ProgramType kind, const std::vector<std::string>& words,
                                const ProcessSetupHooks& hooks, std::FILE* err) {
	ProcessSetupResult result;
	applyTraceNetworkOptions(settings, hooks.setNetworkOption);
	if (!settings.tls.applyTlsOptions(hooks.setNetworkOption, err)) return result;
	Error::init();
	std::set_new_handler(outOfMemory);
	setMemoryQuota(settings.virtualMemoryLimit);
	hooks.constructAgent();

	Optional<Error> networkFailure;
	try {
		hooks.setupNetwork();
	} catch (...) {
		networkFailure = currentError();
	}
	if (networkFailure.present()) {
		std::fprintf(err, "ERROR: %s\n", networkFailure.get().what());
		return result;
	}

	result.memoryMonitor = startMemoryUsageMonitor(settings.memoryLimit);
	hooks.applyKnobs(settings.knobs);
	traceProgramStart(words, settings.memoryLimit, settings.proxy);
	settings.tls.addBlobCredentialsFromEnvironment(hooks.networkBlobCredentials());
	result.ok = prepareBackupRanges(settings, kind, err);
	return result;
}

int exitStatusAfterLoop(const Future<Optional<Void>>& result) {
	// stopAfter never fails, but a loop stopped from elsewhere leaves the command unfinished.
	if (!result.isValid() || !result.isReady() || result.isError()) return 1;
	return result.get().present() ? 0 : 1;
}

void applyKnobSettings(const std::vector<std::pair<std::string, std::string>>& knobs) {
	IKnobCollection::setupKnobs(knobs);
	IKnobCollection::getMutableGlobalKnobCollection().initialize(false, false);
}
