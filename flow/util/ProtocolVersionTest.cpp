// Tests of ProtocolVersion: the current version, validity, compatibility, the flag bits, and the
// version being fixed at its first use.
#include "flow/util/ProtocolVersion.h"

#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

TEST_CASE("/flow/ProtocolVersion/rules") {
	const ProtocolVersion current = currentProtocolVersion();
	ASSERT_EQ(current.version(), 0x0E7A00B073000000ULL);
	ASSERT_EQ(current.plainVersion(), current.version());
	ASSERT(!current.hasObjectFormFlag());
	ASSERT(current.hasShardEncodeLocationMetaData());

	const ProtocolVersion flagged = current.withObjectFormFlag();
	ASSERT(flagged.hasObjectFormFlag() && flagged == current && !(flagged < current));
	ASSERT(flagged.withoutObjectFormFlag().version() == current.version());
	ASSERT(flagged.isCompatibleWith(current));

	struct Case {
		uint64_t version;
		bool valid;
		bool compatibleWithCurrent;
	};
	const Case cases[] = {
	    {0x0E7A00A200060000ULL, false, false}, {0x0E7A00A200060001ULL, true, false},
	    {0x1E7A00A200060000ULL, false, false}, // flag bits do not make a version valid
	    {0xFE7A00A200060001ULL, true, false},  {0x0E7A00B07300FFFFULL, true, true}, // patch bits are ignored
	    {0x0E7A00B073010000ULL, true, false},                                       // bit 16 differs
	    {0x0E7A00B173000000ULL, true, false},  {0x0E7A00B072000000ULL, true, false},
	};
	for (const Case& c : cases) {
		ProtocolVersion v(c.version);
		ASSERT_EQ(v.isValid(), c.valid);
		ASSERT_EQ(v.isCompatibleWith(current), c.compatibleWithCurrent);
		ASSERT_EQ(current.isCompatibleWith(v), c.compatibleWithCurrent);
	}
	ASSERT(!ProtocolVersion(0x0E7A00B071FFFFFFULL).hasShardEncodeLocationMetaData());
	co_return Void();
}

TEST_CASE("/flow/ProtocolVersion/fixedAtFirstCall") {
	// The switch breaks the process for good, so it is tried in a child process.
	ChildOutcome after = runInChildProcess([] {
		currentProtocolVersion();
		enableFutureProtocolVersion();
		try {
			currentProtocolVersion();
		} catch (Error& e) {
			_exit(e.code() == error_code_internal_error ? 3 : 1);
		}
	});
	ASSERT(after.exited && after.exitCode == 3);
	ASSERT(after.stderrText.starts_with("Assertion firstReturnedProtocolVersion == g_currentProtocolVersion failed"));
	co_return Void();
}
