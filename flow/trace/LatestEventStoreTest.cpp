// The latest-event store: the newest list per key, prefix clearing, and errors kept only from the
// network thread.
#include "flow/trace/LatestEventStore.h"

#include <thread>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

namespace {

TraceFieldList listWith(const char* value) {
	TraceFieldList fields;
	fields.append("V", value);
	return fields;
}

std::string valueOf(const TraceFieldList& fields) {
	std::string value;
	fields.findValue("V", value);
	return value;
}

} // namespace

TEST_CASE("/flow/LatestEventStore") {
	LatestEventStore store;
	store.record("K", listWith("first"));
	store.record("K", listWith("second"));
	ASSERT_EQ(valueOf(store.lookup("K")), "second");
	ASSERT_EQ(store.lookup("Never").pairCount(), 0);

	store.record("Counters/a", listWith("a"));
	store.record("Counters/b", listWith("b"));
	store.record("CountersX", listWith("x"));
	store.clearPrefix("Counters/");
	ASSERT_EQ(store.lookup("Counters/a").pairCount(), 0);
	ASSERT_EQ(store.lookup("Counters/b").pairCount(), 0);
	ASSERT_EQ(valueOf(store.lookup("CountersX")), "x");

	// Off the network thread no error is kept.
	std::thread([&] { store.recordError(listWith("error")); }).join();
	ASSERT_EQ(store.lastError().pairCount(), 0);

	store.forgetAddress();
	ASSERT_EQ(store.listForAddress().size(), 0u);
	co_return Void();
}
