// The read-your-writes transaction over an in-memory native transaction, by example: what it asks
// the native transaction, the read conflicts it records, what reaches the native transaction at
// commit, refused writes and options, the reset signal, retries and watches.
#include "qvnclient/ryw/ReadYourWritesTransaction.h"

#include <functional>
#include <string>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnclient/ryw/ReadYourWritesImpl.h"
#include "support/FakeRywNative.h"

namespace {

using O = QVNTransactionOptions;
using Tr = Reference<ReadYourWritesTransaction>;

struct Fixture {
	FakeRywStore store;
	FakeRywNative* native = nullptr;
	Tr tr;

	explicit Fixture(std::map<std::string, std::string> data = {{"b", "1"}, {"c", "2"}, {"d", "3"}},
	                 int apiVersion = 730) {
		store.data = std::move(data);
		store.apiVersion = apiVersion;
		native = new FakeRywNative(&store);
		tr = Tr(new ReadYourWritesTransaction(std::unique_ptr<RywNative>(native)));
	}
};

std::string joined(const std::vector<std::string>& lines) {
	std::string s;
	for (auto& l : lines)
		s += (s.empty() ? "" : "; ") + l;
	return s;
}

std::string rangesText(const std::vector<KeyRange>& ranges) {
	std::string s;
	for (auto& r : ranges) {
		std::string e = r.end.toString();
		if (!e.empty() && e.back() == '\0') e = e.substr(0, e.size() - 1) + "\\0";
		s += (s.empty() ? "" : " ") + ("[" + r.begin.toString() + "," + e + ")");
	}
	return s;
}

std::string valueOf(const Future<Optional<Value>>& f) {
	ASSERT(f.isReady());
	return f.get().present() ? f.get().get().toString() : "<absent>";
}

int errorOf(const Future<Void>& f) {
	return f.isReady() && f.isError() ? f.getError().code() : 0;
}

template <class T>
int errorCode(const Future<T>& f) {
	return f.isReady() && f.isError() ? f.getError().code() : 0;
}

int thrownBy(const std::function<void()>& f) {
	try {
		f();
	} catch (...) {
		return currentError().code();
	}
	return 0;
}

Standalone<StringRef> intValue(int64_t v) {
	return Standalone<StringRef>(StringRef(reinterpret_cast<const uint8_t*>(&v), 8));
}

} // namespace

TEST_CASE("/qvnclient/ReadYourWrites/requestsSent") {
	struct Case {
		const char* name;
		std::function<void(Tr&)> run;
		const char* log;
	};
	const std::vector<Case> cases = {
	    {"set then get",
	     [](Tr& t) {
		     t->set("c"_sr, "x"_sr);
		     ASSERT(valueOf(t->get("c"_sr)) == "x");
	     },
	     ""},
	    {"clear then get",
	     [](Tr& t) {
		     t->clear("c"_sr);
		     ASSERT(valueOf(t->get("c"_sr)) == "<absent>");
	     },
	     ""},
	    {"a repeated get",
	     [](Tr& t) {
		     t->get("c"_sr);
		     ASSERT(valueOf(t->get("c"_sr)) == "2");
	     },
	     "get c"},
	    {"an add on an unread key reads once",
	     [](Tr& t) {
		     t->atomicOp("c"_sr, "\x01"_sr, MutationRef::AddValue);
		     ASSERT(valueOf(t->get("c"_sr)) == "3");
		     ASSERT(valueOf(t->get("c"_sr)) == "3");
	     },
	     "get c"},
	    {"the through path always asks",
	     [](Tr& t) {
		     t->setOption(O::READ_YOUR_WRITES_DISABLE);
		     t->get("c"_sr);
		     t->set("c"_sr, "x"_sr);
		     ASSERT(valueOf(t->get("c"_sr)) == "2");
	     },
	     "get c; get c"},
	    {"a snapshot read does not see the writes",
	     [](Tr& t) {
		     t->setOption(O::SNAPSHOT_RYW_DISABLE);
		     t->set("c"_sr, "x"_sr);
		     ASSERT(valueOf(t->get("c"_sr, Snapshot::True)) == "2");
	     },
	     "get c"},
	    {"a range read once cached",
	     [](Tr& t) {
		     t->getRange(KeyRangeRef("a"_sr, "e"_sr), 100);
		     Future<RangeResult> r = t->getRange(KeyRangeRef("b"_sr, "d"_sr), 100, Snapshot::False, Reverse::True);
		     ASSERT(r.isReady() && r.get().size() == 2 && r.get()[0].key == "c"_sr);
		     ASSERT(valueOf(t->get("c"_sr)) == "2");
	     },
	     "range b \xff\xff rows=100 bytes=-1 minRows=1 fwd"},
	    {"a cleared range reads nothing",
	     [](Tr& t) {
		     t->clear(KeyRangeRef("a"_sr, "z"_sr));
		     t->set("c"_sr, "x"_sr);
		     Future<RangeResult> r = t->getRange(KeyRangeRef("b"_sr, "e"_sr), 10);
		     ASSERT(r.isReady() && r.get().size() == 1 && r.get()[0].value == "x"_sr && !r.get().more);
	     },
	     ""},
	    {"a selector settles from the cache",
	     [](Tr& t) {
		     t->getRange(KeyRangeRef("a"_sr, "z"_sr), 100);
		     Future<Key> k = t->getKey(KeySelector(firstGreaterThan("b"_sr) + 1));
		     ASSERT(k.isReady() && k.get() == "d"_sr);
	     },
	     "range b \xff\xff rows=100 bytes=-1 minRows=1 fwd"},
	};
	for (const Case& c : cases) {
		Fixture f;
		Tr t = f.tr;
		c.run(t);
		if (joined(f.store.log) != c.log) {
			fprintf(stderr, "%s: sent '%s'\n", c.name, joined(f.store.log).c_str());
			ASSERT(false);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/readConflicts") {
	struct Case {
		const char* name;
		std::function<void(Tr&)> run;
		const char* ranges;
	};
	const std::vector<Case> cases = {
	    {"a point read", [](Tr& t) { t->get("a"_sr); }, "[a,a\\0)"},
	    {"a read of a set key",
	     [](Tr& t) {
		     t->set("a"_sr, "x"_sr);
		     t->get("a"_sr);
	     },
	     ""},
	    {"a read of an added key",
	     [](Tr& t) {
		     t->atomicOp("a"_sr, "x"_sr, MutationRef::AddValue);
		     t->get("a"_sr);
	     },
	     "[a,a\\0)"},
	    {"a snapshot read", [](Tr& t) { t->get("a"_sr, Snapshot::True); }, ""},
	    {"a limited forward range", [](Tr& t) { t->getRange(KeyRangeRef("a"_sr, "e"_sr), 1); }, "[a,b\\0)"},
	    {"a limited reverse range",
	     [](Tr& t) { t->getRange(KeyRangeRef("a"_sr, "e"_sr), 1, Snapshot::False, Reverse::True); }, "[d,e)"},
	    {"a whole range", [](Tr& t) { t->getRange(KeyRangeRef("a"_sr, "e"_sr), 10); }, "[a,e)"},
	    {"a range over a cleared stretch",
	     [](Tr& t) {
		     t->clear(KeyRangeRef("b"_sr, "c"_sr));
		     t->getRange(KeyRangeRef("a"_sr, "e"_sr), 10);
	     },
	     "[a,b) [c,e)"},
	    {"a selector read", [](Tr& t) { t->getKey(KeySelector(firstGreaterOrEqual("bb"_sr))); }, "[bb,c\\0)"},
	    {"an explicit range", [](Tr& t) { t->addReadConflictRange(KeyRangeRef("x"_sr, "y"_sr)); }, "[x,y)"},
	};
	for (const Case& c : cases) {
		Fixture f;
		Tr t = f.tr;
		c.run(t);
		const std::string got = rangesText(t->readConflictRangesIntersecting(KeyRangeRef(""_sr, "\xff"_sr)));
		if (got != c.ranges) {
			fprintf(stderr, "%s: recorded '%s'\n", c.name, got.c_str());
			ASSERT(false);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/commitReplaysWrites") {
	Fixture f({{"a", "0"}, {"bb", "1"}, {"d", "\x05"}});
	Tr t = f.tr;
	t->clear(KeyRangeRef("a"_sr, "c"_sr));
	t->set("b"_sr, "x"_sr);
	t->atomicOp("d"_sr, "\x01"_sr, MutationRef::AddValue);
	t->setOption(O::NEXT_WRITE_NO_WRITE_CONFLICT_RANGE);
	t->set("e"_sr, "y"_sr);
	t->get("z"_sr);
	ASSERT(rangesText(t->writeConflictRangesIntersecting(KeyRangeRef(""_sr, "\xff"_sr))) == "[a,c) [d,d\\0)");
	Future<Void> done = t->commit();
	ASSERT(done.isReady() && !done.isError());
	// Clears go first, so no replayed write lands under a clear.
	bool seenOther = false;
	for (const std::string& s : f.store.sent) {
		if (s.rfind("clear", 0) == 0)
			ASSERT(!seenOther);
		else
			seenOther = true;
	}
	ASSERT((f.store.data == std::map<std::string, std::string>{{"b", "x"}, {"d", "\x06"}, {"e", "y"}}));
	ASSERT(std::count(f.store.sent.begin(), f.store.sent.end(), "read z z\0"_sr.toString()) == 1);
	ASSERT(t->committedVersion() == 42);
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/refusedWrites") {
	struct Case {
		const char* name;
		std::function<void(Tr&)> run;
		int error;
	};
	const std::string longKey(10001, 'k');
	const std::string longValue(100001, 'v');
	const std::vector<Case> cases = {
	    {"set of the metadata version", [](Tr& t) { t->set("\xff/metadataVersion"_sr, "x"_sr); }, 2000},
	    {"set of a system key", [](Tr& t) { t->set("\xff/x"_sr, "x"_sr); }, 2004},
	    {"set of a system key with access",
	     [](Tr& t) {
		     t->setOption(O::ACCESS_SYSTEM_KEYS);
		     t->set("\xff/x"_sr, "x"_sr);
	     },
	     0},
	    {"a key too long", [&](Tr& t) { t->set(StringRef(longKey), "x"_sr); }, 2102},
	    {"a value too long", [&](Tr& t) { t->set("k"_sr, StringRef(longValue)); }, 2103},
	    {"a clear is not an atomic type", [](Tr& t) { t->atomicOp("k"_sr, "x"_sr, MutationRef::ClearRange); }, 2018},
	    {"a type past the table", [](Tr& t) { t->atomicOp("k"_sr, "x"_sr, 30); }, 2018},
	    {"the metadata version stamped",
	     [](Tr& t) {
		     t->atomicOp("\xff/metadataVersion"_sr, StringRef(std::string(14, '\0')),
		                 MutationRef::SetVersionstampedValue);
	     },
	     0},
	    {"the metadata version added", [](Tr& t) { t->atomicOp("\xff/metadataVersion"_sr, "x"_sr, 2); }, 2000},
	    {"an inverted clear", [](Tr& t) { t->clear(KeyRangeRef("b"_sr, "a"_sr)); }, 2005},
	    {"a write after commit",
	     [](Tr& t) {
		     t->commit();
		     t->set("k"_sr, "v"_sr);
	     },
	     2017},
	};
	for (const Case& c : cases) {
		Fixture f;
		Tr t = f.tr;
		const int got = thrownBy([&] { c.run(t); });
		if (got != c.error) {
			fprintf(stderr, "%s: error %d\n", c.name, got);
			ASSERT(false);
		}
	}
	// Sizes: key + value + 44 and, with a conflict range, 2 x key + 25.
	Fixture f;
	f.tr->set("k"_sr, "v"_sr);
	ASSERT_EQ(f.tr->estimatedSize(), int64_t(1 + 1 + 44 + 2 + 25));
	f.tr->setOption(O::NEXT_WRITE_NO_WRITE_CONFLICT_RANGE);
	f.tr->clear(KeyRangeRef("a"_sr, "bb"_sr));
	ASSERT_EQ(f.tr->estimatedSize(), int64_t(73 + 1 + 2 + 44));
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/options") {
	struct Case {
		const char* name;
		O::Option option;
		Optional<Standalone<StringRef>> value;
		int error;
	};
	const std::vector<Case> cases = {
	    {"timeout of 4 bytes", O::TIMEOUT, Standalone<StringRef>("\x01\x00\x00\x00"_sr), 2006},
	    {"negative timeout", O::TIMEOUT, intValue(-1), 2006},
	    {"timeout past the bound", O::TIMEOUT, intValue(2147483648LL), 2006},
	    {"retry limit below -1", O::RETRY_LIMIT, intValue(-2), 2006},
	    {"retry limit -1", O::RETRY_LIMIT, intValue(-1), 0},
	    {"a flag with a value", O::READ_SYSTEM_KEYS, Standalone<StringRef>("x"_sr), 2006},
	};
	for (const Case& c : cases) {
		Fixture f;
		Optional<StringRef> value;
		if (c.value.present()) value = StringRef(c.value.get());
		const int got = thrownBy([&] { f.tr->setOption(c.option, value); });
		// An invalid value reaches neither layer.
		if (got != c.error || f.store.optionsSeen.size() != (c.error ? 0u : 1u)) {
			fprintf(stderr, "%s: error %d\n", c.name, got);
			ASSERT(false);
		}
	}
	// Read-your-writes can be turned off only before anything was read or written.
	Fixture f;
	f.tr->set("a"_sr, "b"_sr);
	ASSERT_EQ(thrownBy([&] { f.tr->setOption(O::READ_YOUR_WRITES_DISABLE); }), 2000);
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/resetSignal") {
	// Cancel while a read waits: the read ends, later reads fail at once, reset restores.
	{
		Fixture f;
		f.native->holdReads = true;
		Future<Optional<Value>> pending = f.tr->get("c"_sr);
		f.tr->cancel();
		ASSERT_EQ(errorCode(pending), 1025);
		ASSERT_EQ(errorCode(f.tr->get("c"_sr)), 1025);
		f.native->release();
		f.tr->reset();
		f.native->holdReads = false;
		ASSERT(valueOf(f.tr->get("c"_sr)) == "2");
	}
	// A read during a commit: both fail; with protection off only the read does.
	for (bool protectionOff : {false, true}) {
		Fixture f;
		if (protectionOff) f.tr->setOption(O::USED_DURING_COMMIT_PROTECTION_DISABLE);
		f.native->holdReads = true;
		f.tr->get("c"_sr);
		Future<Void> commit = f.tr->commit();
		ASSERT(!commit.isReady());
		ASSERT_EQ(errorCode(f.tr->get("d"_sr)), 2017);
		f.native->release();
		ASSERT_EQ(errorOf(commit), protectionOff ? 0 : 2017);
		ASSERT(commit.isReady());
	}
	// Destruction ends a pending read.
	{
		Fixture f;
		f.native->holdReads = true;
		Future<RangeResult> pending = f.tr->getRange(KeyRangeRef("a"_sr, "z"_sr), 10);
		// The native transaction goes with it, held answers and all.
		f.tr = Tr();
		ASSERT_EQ(errorCode(pending), 1025);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/timeout") {
	// The timeout counts from the start, survives a retry and ends a waiting read.
	Fixture f;
	f.tr->setOption(O::TIMEOUT, StringRef(intValue(30)));
	ASSERT(f.tr->onError(not_committed()).isReady());
	f.native->holdReads = true;
	Future<Optional<Value>> pending = f.tr->get("c"_sr);
	co_await delay(0.2);
	ASSERT_EQ(errorCode(pending), 1031);
	ASSERT_EQ(errorOf(f.tr->onError(not_committed())), 1031);
	// Reset forgets the option: nothing times out any more.
	f.tr->reset();
	f.native->release();
	pending = f.tr->get("c"_sr);
	co_await delay(0.1);
	ASSERT(!pending.isReady());
	f.native->release();
	ASSERT(valueOf(pending) == "2");
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/throughPath") {
	Fixture f({{"a", "1"}, {"b", "2"}, {"\xff/s", "3"}});
	f.tr->setOption(O::READ_YOUR_WRITES_DISABLE);
	f.tr->set("a"_sr, "x"_sr);
	// Rows at or above the highest readable key are cut from a forward reply.
	Future<RangeResult> r =
	    f.tr->getRange(KeySelector(firstGreaterOrEqual(""_sr)), KeySelector(firstGreaterOrEqual("\xff"_sr) + 1), 10);
	ASSERT(r.isReady() && r.get().size() == 2 && r.get()[0].value == "1"_sr && !r.get().more);
	ASSERT(f.tr->readConflictRangesIntersecting(KeyRangeRef(""_sr, "\xff"_sr)).empty());
	ASSERT(joined(f.store.sent) == "set a x");
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/commitBelow410") {
	for (int api : {400, 410}) {
		Fixture f({}, api);
		f.tr->set("k"_sr, "v"_sr);
		ASSERT(f.tr->commit().isReady());
		// Below 410 a commit starts the transaction over; from 410 it stays committed.
		ASSERT_EQ(thrownBy([&] { f.tr->set("k"_sr, "w"_sr); }), api < 410 ? 0 : 2017);
	}
	co_return Void();
}

namespace {

Future<Void> writeOnce(Tr t) {
	t->set("k"_sr, "v"_sr);
	co_await t->pendingReadsDone();
	co_return Void();
}

} // namespace

TEST_CASE("/qvnclient/ReadYourWrites/runRetries") {
	// Conflicts are retried through onError until the commit goes through; others end the run.
	struct Case {
		int failWith;
		int failures;
		int error;
		int retries;
	};
	const std::vector<Case> cases = {
	    {0, 0, 0, 0},
	    {1020, 2, 0, 2},
	    {2004, 1, 2004, 1},
	};
	for (const Case& c : cases) {
		Fixture f(std::map<std::string, std::string>{});
		f.store.failCommitsWith = c.failWith;
		f.store.commitsToFail = c.failures;
		Future<Void> run = runRYWTransaction(f.tr, writeOnce);
		ASSERT(run.isReady());
		ASSERT_EQ(errorOf(run), c.error);
		ASSERT_EQ(f.tr->retryCount(), c.retries);
		ASSERT_EQ(int(f.store.data.count("k")), c.error ? 0 : 1);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/onError") {
	struct Case {
		const char* name;
		int retryLimit;
		int apiVersion;
		int granted; // onError calls that are granted before one gives up
	};
	const std::vector<Case> cases = {
	    {"limit 0", 0, 730, 0},
	    {"limit 2", 2, 730, 2},
	};
	for (const Case& c : cases) {
		Fixture f({}, c.apiVersion);
		f.tr->setOption(O::RETRY_LIMIT, StringRef(intValue(c.retryLimit)));
		for (int i = 0; i < c.granted; ++i) {
			f.tr->set("k"_sr, "v"_sr);
			Future<Void> retry = f.tr->onError(not_committed());
			ASSERT(retry.isReady() && !retry.isError());
			// The retry keeps the limit and empties the writes.
			ASSERT(valueOf(f.tr->get("k"_sr)) == "<absent>");
		}
		ASSERT_EQ(errorOf(f.tr->onError(not_committed())), 1020);
		if (f.tr->retryCount() != c.granted + 1) {
			fprintf(stderr, "%s: retries %d\n", c.name, f.tr->retryCount());
			ASSERT(false);
		}
	}
	// Giving up: from API 610 the transaction stays cancelled, below it starts over.
	for (int api : {609, 610}) {
		Fixture f({}, api);
		ASSERT_EQ(errorOf(f.tr->onError(key_outside_legal_range())), 2004);
		ASSERT_EQ(errorCode(f.tr->get("k"_sr)), api >= 610 ? 1025 : 0);
		// A cancelled transaction grants no retry, and reset clears everything.
		f.tr->cancel();
		ASSERT_EQ(errorOf(f.tr->onError(not_committed())), 1025);
		f.tr->reset();
		ASSERT_EQ(f.tr->retryCount(), 0);
		ASSERT_EQ(errorCode(f.tr->get("k"_sr)), 0);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/watches") {
	struct Case {
		const char* name;
		std::function<void(Tr&)> write;
		bool fires;
	};
	const std::vector<Case> cases = {
	    {"the same value", [](Tr& t) { t->set("c"_sr, "2"_sr); }, false},
	    {"another value", [](Tr& t) { t->set("c"_sr, "9"_sr); }, true},
	    {"the same value twice, then another",
	     [](Tr& t) {
		     t->set("c"_sr, "2"_sr);
		     t->set("c"_sr, "2"_sr);
		     t->set("c"_sr, "3"_sr);
	     },
	     true},
	    {"a clear", [](Tr& t) { t->clear("c"_sr); }, true},
	    {"an atomic op", [](Tr& t) { t->atomicOp("c"_sr, "\x00"_sr, MutationRef::AddValue); }, true},
	    {"a write elsewhere", [](Tr& t) { t->set("d"_sr, "9"_sr); }, false},
	};
	for (const Case& c : cases) {
		Fixture f;
		Tr t = f.tr;
		Future<Void> w = t->watch("c"_sr);
		c.write(t);
		if (w.isReady() != c.fires) {
			fprintf(stderr, "%s: fired %d\n", c.name, int(w.isReady()));
			ASSERT(false);
		}
	}
	// A clear of an absent key is no change.
	{
		Fixture f;
		Future<Void> w = f.tr->watch("x"_sr);
		f.tr->clear("x"_sr);
		ASSERT(!w.isReady());
	}
	// Reset before the commit cancels; a committed watch outlives its transaction.
	{
		Fixture f;
		Future<Void> w = f.tr->watch("c"_sr);
		f.tr->reset();
		ASSERT_EQ(errorOf(w), 1025);
		Future<Void> kept = f.tr->watch("c"_sr);
		Future<Void> done = f.tr->commit();
		ASSERT(done.isReady() && !done.isError());
		f.tr = Tr();
		ASSERT(!kept.isReady());
	}
	// The commit waits for a watch's read.
	{
		Fixture f;
		f.native->holdReads = true;
		Future<Void> w = f.tr->watch("c"_sr);
		Future<Void> done = f.tr->commit();
		ASSERT(!done.isReady());
		f.native->release();
		ASSERT(done.isReady() && !done.isError() && f.native->watches.empty());
		ASSERT(!w.isReady());
	}
	// Refusals.
	{
		Fixture f;
		ASSERT_EQ(errorOf(f.tr->watch("\xff\xff/x"_sr)), 2004);
		ASSERT_EQ(errorOf(f.tr->watch("\xff/x"_sr)), 2004);
		ASSERT_EQ(errorOf(f.tr->watch("\xff/metadataVersion"_sr)), 0);
		Fixture g;
		g.tr->setOption(O::READ_YOUR_WRITES_DISABLE);
		ASSERT_EQ(errorOf(g.tr->watch("a"_sr)), 1034);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/requestSizing") {
	struct Case {
		GetRangeLimits limits;
		int64_t extraRows;
		int offset;
		int requestsIssued;
		int rows, minRows, bytes;
	};
	const std::vector<Case> cases = {
	    {GetRangeLimits(-1, 10000), 0, 1, 0, -1, 1, 10000},
	    {GetRangeLimits(-1, 10000), 0, 1, 1, -1, 1, 20000},
	    {GetRangeLimits(-1, 10000), 0, 1, 3, -1, 1, 80000},
	    {GetRangeLimits(-1, 10000), 0, 1, 30, -1, 1, 80000},
	    {GetRangeLimits(5), 3, 1, 0, 8, 4, -1},
	    {GetRangeLimits(0, 0), 2, 4, 0, 4, 4, -1},
	    {GetRangeLimits(-1, 0), 2, 1, 0, 3, 3, -1},
	};
	for (const Case& c : cases) {
		GetRangeLimits l = c.limits;
		sizeRequestLimits(l, c.extraRows, c.offset, c.requestsIssued);
		if (l.rows != c.rows || l.minRows != c.minRows || l.bytes != c.bytes) {
			fprintf(stderr, "sizing: rows %d minRows %d bytes %d\n", l.rows, l.minRows, l.bytes);
			ASSERT(false);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ReadYourWrites/debugLines") {
	ASSERT(debugLineText("Committed", 40, " cv=42", "hi") == "[Committed rv=40 cv=42] hi\n");
	ASSERT(debugLineText("Not committed", 40, " error=not_committed", "hi") ==
	       "[Not committed rv=40 error=not_committed] hi\n");
	co_return Void();
}
