// Reads of the versioned store at chosen versions: points, ranges with limits both ways, the
// neighbours of a key, and history pruning.
#include "VersionedStore.h"

#include "flow/actor/UnitTest.h"

using namespace testcluster;

namespace {

std::string keysOf(const std::vector<Row>& rows) {
	std::string out;
	for (const Row& r : rows) out += r.key;
	return out;
}

} // namespace

TEST_CASE("/testcluster/store/ranges") {
	VersionedStore store;
	for (const char* k : { "a", "b", "c", "d", "e" }) store.set(k, "v", 10);
	store.clear("b", "d", 20); // b and c gone at 20
	store.set("c", "w", 30);

	struct Case {
		const char* begin;
		const char* end;
		Version version;
		int limit;
		int64_t limitBytes;
		bool reverse;
		const char* keys;
		bool more;
	};
	const std::vector<Case> cases = {
		{ "a", "z", 10, 100, 1000, false, "abcde", false },
		{ "a", "z", 20, 100, 1000, false, "ade", false },
		{ "a", "z", 30, 100, 1000, false, "acde", false },
		{ "a", "z", 30, 2, 1000, false, "ac", true },
		{ "a", "z", 30, 2, 1000, true, "ed", true },
		{ "b", "e", 30, 100, 1000, true, "dc", false },
		{ "a", "z", 30, 100, 1, false, "a", true }, // the row crossing the byte limit is kept
		{ "a", "z", 5, 100, 1000, false, "", false },
		{ "c", "c", 30, 100, 1000, false, "", false },
	};
	for (const Case& c : cases) {
		bool more = false;
		auto rows = store.range(c.begin, c.end, c.version, c.limit, c.limitBytes, c.reverse, &more);
		ASSERT_EQ(keysOf(rows), std::string(c.keys));
		ASSERT_EQ(more, c.more);
	}
	ASSERT(store.get("c", 30) == Optional<std::string>("w"));
	ASSERT(store.get("c", 10) == Optional<std::string>("v"));
	ASSERT(!store.get("c", 20).present());
	co_return Void();
}

TEST_CASE("/testcluster/store/neighboursAndPruning") {
	VersionedStore store;
	for (const char* k : { "a", "c", "e" }) store.set(k, "v", 10);
	store.clear("c", "d", 20);
	ASSERT(store.nextKey("a", true, "z", 20) == Optional<std::string>("a"));
	ASSERT(store.nextKey("a", false, "z", 20) == Optional<std::string>("e"));
	ASSERT(store.nextKey("a", false, "z", 10) == Optional<std::string>("c"));
	ASSERT(!store.nextKey("a", false, "e", 20).present());
	ASSERT(store.previousKey("e", false, "", 20) == Optional<std::string>("a"));
	ASSERT(store.previousKey("e", true, "", 20) == Optional<std::string>("e"));
	ASSERT(!store.previousKey("e", false, "b", 20).present());

	// Pruning keeps what reads at the oldest version and later still see.
	store.set("a", "w", 30);
	store.forgetBefore(25);
	ASSERT(store.get("a", 25) == Optional<std::string>("v"));
	ASSERT(store.get("a", 30) == Optional<std::string>("w"));
	ASSERT(!store.get("c", 25).present());
	co_return Void();
}
