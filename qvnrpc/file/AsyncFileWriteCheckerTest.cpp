// The write checker by example over an in-memory file: only whole pages are recorded, a page
// changed behind the checker's back is reported once, and the shared history budget runs out and
// comes back when a checker goes. The budget is process-wide and set by the first checker, so the
// cases run in a child and every test that builds a checker uses the same history size.
#include "qvnrpc/file/AsyncFileWriteChecker.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "flow/knobs/FlowKnobs.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"
#include "support/ScriptedFile.h"

namespace {

constexpr int historySize = 2;

// Reads up to `length` bytes from 0 through the checker (the in-memory file answers at once) and
// gives the page numbers reported lost.
std::vector<std::string> lostPagesOnRead(IAsyncFile& checker, int length) {
	TraceEventCapture capture;
	std::string buffer(size_t(length), '\0');
	Future<int> reading = checker.read(buffer.data(), length, 0);
	if (!reading.isReady()) _exit(3);
	std::vector<std::string> pages;
	for (const auto& event : capture.eventsOfType("AsyncFileLostWriteDetected"))
		pages.push_back(TraceEventCapture::field(event, "PageNumber"));
	return pages;
}

void check(bool condition, int code) {
	if (!condition) _exit(code);
}

} // namespace

TEST_CASE("/qvnrpc/AsyncFileWriteChecker") {
	ChildOutcome child = runInChildProcess([] {
		ScopedFlowKnob<int> history(&FlowKnobs::PAGE_WRITE_CHECKSUM_HISTORY, historySize);
		using Pages = std::vector<std::string>;
		const std::string tenPages(40960, 'a');
		{
			auto under = makeReference<ScriptedFile>("checked");
			Reference<IAsyncFile> checker(new AsyncFileWriteChecker(under));
			check(AsyncFileWriteChecker::remainingBudget() == historySize, 10);
			// The budget covers pages 0 and 1 only.
			check(checker->write(tenPages.data(), int(tenPages.size()), 0).isReady(), 11);
			check(AsyncFileWriteChecker::remainingBudget() == 0, 12);
			check(lostPagesOnRead(*checker, 40960).empty(), 13);
			for (int page : {1, 5})
				under->contents[size_t(page) * 4096 + 7] ^= 1;
			check(lostPagesOnRead(*checker, 40960) == Pages{"1"}, 14);
			// Reported once until written again.
			check(lostPagesOnRead(*checker, 40960).empty(), 15);
		}
		// The gone checker gave its history back.
		check(AsyncFileWriteChecker::remainingBudget() == historySize, 16);
		auto under = makeReference<ScriptedFile>("partial");
		Reference<IAsyncFile> checker(new AsyncFileWriteChecker(under));
		// Bytes 100..8291: page 1 is the only whole page.
		check(checker->write(tenPages.data(), 8192, 100).isReady(), 17);
		for (int page : {0, 1, 2})
			under->contents[size_t(page) * 4096 + 50] ^= 1;
		check(lostPagesOnRead(*checker, 8292) == Pages{"1"}, 18);
		// A short read checks only the whole pages it returned.
		check(checker->write(tenPages.data(), 8192, 0).isReady(), 19);
		under->contents[4096 + 9] ^= 1;
		under->contents.resize(4096 + 100);
		check(lostPagesOnRead(*checker, 8192).empty(), 20);
		_exit(0);
	});
	ASSERT(child.exited);
	ASSERT_EQ(child.exitCode, 0);
	co_return Void();
}
