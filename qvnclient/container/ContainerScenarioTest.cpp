// The container life-cycle scenario on the in-memory back end, several runs with fault injection
// off and then on.
#include "flow/actor/Actor.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/UnitTest.h"
#include "support/BackupContainerScenario.h"
#include "support/MemoryBackupContainer.h"

TEST_CASE("/qvnclient/container/scenario") {
	const bool wasEnabled = buggifyKindEnabled(BuggifyKind::General);
	for (int run = 0; run < 4; ++run) {
		setBuggifyEnabled(run >= 2, BuggifyKind::General);
		auto c = makeReference<MemoryBackupContainer>("memory://scenario/" + std::to_string(run));
		Future<Void> scenario = backup_test::testBackupContainer(c);
		co_await ready(scenario);
		setBuggifyEnabled(wasEnabled, BuggifyKind::General);
		if (scenario.isError()) throw scenario.getError();
	}
	co_return Void();
}
