// The replication self-test, and its driver's settings run in child processes (whose standard
// output is read back): the completion line, repeatability from a seed, and the settings that
// cannot pick a policy.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <utility>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/platform/Files.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/replication/ReplicationUtils.h"
#include "support/ChildProcess.h"

TEST_CASE("/qvnrpc/Replication/test") {
	printf("Running replication test\n");
	setEnvironmentVar("REPLICATION_STOPONERROR", "1", 0);
	setEnvironmentVar("REPLICATION_VALIDATE", "1", 0);
	// The driver's own default of 10,000 tests takes minutes under the sanitizers on the larger
	// cluster shapes; 300 keeps the run to a few seconds whatever the seed.
	setEnvironmentVar("REPLICATION_TESTTOTAL", "300", 0);
	ASSERT(testReplication() == 0);
	co_return Void();
}

namespace {
struct DriverRun {
	int failures;
	std::string output;
};

// The driver in a child with these variables and this seed; its standard output comes back.
DriverRun runDriver(uint32_t seed, const std::vector<std::pair<const char*, const char*>>& settings) {
	const ChildOutcome outcome = runInChildProcess([&] {
		for (const auto& [name, value] : settings)
			setEnvironmentVar(name, value, 1);
		fflush(stdout);
		dup2(STDERR_FILENO, STDOUT_FILENO);
		seedDeterministicRandom(int32_t(seed));
		const int failures = testReplication();
		fflush(stdout);
		_exit(failures);
	});
	ASSERT(outcome.exited);
	return {outcome.exitCode, outcome.stderrText};
}

bool holds(const std::string& text, const char* part) {
	return text.find(part) != std::string::npos;
}
} // namespace

TEST_CASE("/qvnrpc/Replication/driverSettings") {
	const DriverRun full = runDriver(7, {{"REPLICATION_TESTTOTAL", "300"}, {"REPLICATION_STOPONERROR", "1"}});
	ASSERT(full.failures == 0 && holds(full.output, "Succeeded in completing 300 of 300 policies\n"));
	ASSERT(holds(full.output, "Running 300 Replication test\n"));

	// Level 1 prints every selection: the same seed repeats them, another seed does not.
	const std::vector<std::pair<const char*, const char*>> traced = {{"REPLICATION_TESTTOTAL", "40"},
	                                                                 {"REPLICATION_DEBUGLEVEL", "1"}};
	const DriverRun first = runDriver(11, traced);
	ASSERT(first.failures == 0 && holds(first.output, "Valid:  0  "));
	ASSERT(runDriver(11, traced).output == first.output);
	ASSERT(runDriver(12, traced).output != first.output);

	const DriverRun none = runDriver(7, {{"REPLICATION_TESTTOTAL", "0"}});
	ASSERT(none.failures == 0 && holds(none.output, "Running 0 Replication test\n") &&
	       holds(none.output, "Succeeded in completing 0 of 0 policies\n"));

	// Random policies (large ones are slow to check on large clusters: a seed with a small one),
	// and a fixed table policy.
	ASSERT(runDriver(1, {{"REPLICATION_TESTTOTAL", "20"}, {"REPLICATION_POLICYINDEX", "-1"}}).failures == 0);
	const DriverRun fixed = runDriver(
	    5, {{"REPLICATION_TESTTOTAL", "20"}, {"REPLICATION_POLICYINDEX", "3"}, {"REPLICATION_DEBUGLEVEL", "1"}});
	ASSERT(fixed.failures == 0 && holds(fixed.output, "(  3) Valid:  0  sz^3 x 1"));

	// No policy to pick: the run fails instead of indexing past the list.
	for (const auto& settings : {std::vector<std::pair<const char*, const char*>>{{"REPLICATION_POLICYINDEX", "26"}},
	                             std::vector<std::pair<const char*, const char*>>{{"REPLICATION_POLICYINDEX", "-1"},
	                                                                              {"REPLICATION_POLICYTOTAL", "0"}}}) {
		const DriverRun bad = runDriver(5, settings);
		ASSERT(bad.failures == 1 && !holds(bad.output, "Succeeded"));
	}

	// The best-set search instead of the policy tests.
	const DriverRun best = runDriver(3, {{"REPLICATION_TESTTOTAL", "5"},
	                                     {"REPLICATION_FINDBEST", "1"},
	                                     {"REPLICATION_RATESAMPLE", "20"},
	                                     {"REPLICATION_POLICYSAMPLE", "5"}});
	ASSERT(best.failures == 0 && holds(best.output, "Succeeded in completing 5 of 5 policies\n"));
	co_return Void();
}
