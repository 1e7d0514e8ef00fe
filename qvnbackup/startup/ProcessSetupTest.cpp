// The set-up order and where a failing step stops it.
#include <new>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnbackup/startup/ProcessSetup.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "support/MemoryStream.h"

namespace {

struct Recorder {
	std::vector<std::string> steps;
	int refusedOption = 0;
	bool networkFails = false;
	std::vector<std::string> networkList;

	ProcessSetupHooks hooks() {
		ProcessSetupHooks h;
		h.setNetworkOption = [this](int option, const Optional<std::string>&) {
			if (option == refusedOption) throw invalid_option_value();
			steps.push_back("option " + std::to_string(option));
		};
		h.constructAgent = [this] { steps.push_back("agent"); };
		h.setupNetwork = [this] {
			if (networkFails) throw network_already_setup();
			steps.push_back("network");
		};
		h.applyKnobs = [this](const std::vector<std::pair<std::string, std::string>>& knobs) {
			steps.push_back("knobs " + std::to_string(knobs.size()));
		};
		h.networkBlobCredentials = [this] {
			steps.push_back("credentials");
			return &networkList;
		};
		return h;
	}
};

} // namespace

TEST_CASE("/qvnbackup/startup/order") {
	CommandLineSettings settings;
	settings.traceEnabled = true;
	settings.tls.certificatePath = "c.pem";
	settings.memoryLimit = 0;
	settings.knobs = {{"a", "1"}, {"b", "2"}};
	settings.tls.blobCredentials = {"creds.json"};
	Recorder recorder;
	TraceEventCapture capture;
	MemoryStream err;
	ProcessSetupResult result = setUpProcess(settings, ProgramType::BACKUP_AGENT,
	                                         {"backup_agent", "--tls-password", "pw"}, recorder.hooks(), err);
	std::set_new_handler(nullptr); // the test process keeps the default allocation failure
	ASSERT(result.ok);
	ASSERT(result.memoryMonitor.isReady());
	ASSERT((recorder.steps == std::vector<std::string>{"option 30", "option 71", "option 70", "option 43", "agent",
	                                                   "network", "knobs 2", "credentials"}));
	ASSERT(recorder.networkList == std::vector<std::string>{"creds.json"});
	// The event follows the knobs and comes before the credentials reach the network.
	std::vector<TraceFieldList> started = capture.eventsOfType("ProgramStart");
	ASSERT_EQ(started.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(started[0], "CommandLine"), std::string("backup_agent --tls-password ***"));
	// With no range given, the default set.
	ASSERT_GT(settings.backupRanges.size(), 0);
	ASSERT_EQ(err.text(), std::string());
	co_return Void();
}

TEST_CASE("/qvnbackup/startup/failures") {
	struct Case {
		int refusedOption;
		bool networkFails;
		bool systemMetadata;
		std::vector<std::string> steps;
		std::string err;
	};
	const Case cases[] = {
	    // A refused TLS option ends the run before the network exists.
	    {43,
	     false,
	     false,
	     {"option 70"},
	     "ERROR: cannot set TLS certificate path to c.pem (Option set with an invalid value)\n"},
	    {0, true, false, {"option 70", "option 43", "agent"}, "ERROR: Network can be configured only once\n"},
	    // Ranges come last: a clash is found after everything else is set up.
	    {0,
	     false,
	     true,
	     {"option 70", "option 43", "agent", "network", "knobs 0", "credentials"},
	     "ERROR: Options: --user-data and --system-metadata are not supported with fastrestore\n"},
	};
	for (const Case& c : cases) {
		CommandLineSettings settings;
		settings.tls.certificatePath = "c.pem";
		settings.memoryLimit = 0;
		settings.systemMetadata = c.systemMetadata;
		Recorder recorder;
		recorder.refusedOption = c.refusedOption;
		recorder.networkFails = c.networkFails;
		MemoryStream err;
		ProcessSetupResult result =
		    setUpProcess(settings, ProgramType::FAST_RESTORE_TOOL, {"fastrestore_tool"}, recorder.hooks(), err);
		ASSERT(!result.ok);
		ASSERT(recorder.steps == c.steps);
		ASSERT_EQ(err.text(), c.err);
	}
	co_return Void();
}

TEST_CASE("/qvnbackup/startup/exitStatusAfterLoop") {
	Promise<Optional<Void>> unfinished;
	struct Case {
		Future<Optional<Void>> result;
		int status;
	};
	const Case cases[] = {
	    {Future<Optional<Void>>(Optional<Void>(Void())), 0},
	    {Future<Optional<Void>>(Optional<Void>()), 1},
	    {unfinished.getFuture(), 1},
	};
	for (const Case& c : cases)
		ASSERT_EQ(exitStatusAfterLoop(c.result), c.status);
	co_return Void();
}

TEST_CASE("/qvnbackup/startup/knobSettings") {
	// The last setting of a knob wins; the spelling with dashes reached here as underscores.
	applyKnobSettings({{"min_cleanup_seconds", "5"}, {"min_cleanup_seconds", "7.5"}});
	double applied = CLIENT_KNOBS->MIN_CLEANUP_SECONDS;
	applyKnobSettings({{"min_cleanup_seconds", "3600"}});
	ASSERT_EQ(applied, 7.5);
	ASSERT_EQ(CLIENT_KNOBS->MIN_CLEANUP_SECONDS, 3600.0);
	co_return Void();
}
