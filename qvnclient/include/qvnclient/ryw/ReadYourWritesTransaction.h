// ReadYourWritesTransaction: the transaction the backup, restore and DR agents and the tools use.
// With read-your-writes on (the normal mode) its writes stay in its write map until it commits,
// and its reads are answered from the write map merged over a snapshot cache of what it has read
// already; what neither knows is read through the native transaction as a snapshot read, entered
// into the cache and recorded as a read conflict range here. With read-your-writes off every
// read and write goes straight to the native transaction.
//
// Every pending operation races `resetSignal`, a promise only ever failed: cancel, reset, the
// timeout and a use during commit fail it, which ends every operation still waiting at once.
// The actors hold a plain pointer to the transaction; that is safe because the signal is failed
// before any member is replaced or destroyed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Future.h"
#include "flow/memory/Arena.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/database/CoalescedKeyRangeMap.h"
#include "qvnclient/ryw/ReadYourWritesNative.h"
#include "qvnclient/ryw/SnapshotCache.h"
#include "qvnclient/ryw/WriteMap.h"
#include "qvnclient/transaction/KeyWatch.h"

// The option state of a read-your-writes transaction.
struct RywOptionSet {
	bool readYourWritesDisabled = false;
	bool readSystemKeys = false;
	bool writeSystemKeys = false;
	bool nextWriteNoWriteConflictRange = false;
	bool debugRetryLogging = false;
	bool usedDuringCommitProtectionDisabled = false;
	bool specialKeySpaceRelaxed = false;
	bool specialKeySpaceWritesEnabled = false;
	double timeoutInSeconds = 0;
	int retryLimit = -1;
	int snapshotRywCount = 0;
	bool bypassUnreadable = false;

	void reset(const RywNative& tr) {
		*this = RywOptionSet();
		snapshotRywCount = tr.snapshotRywDefault();
	}
	bool consumeNextWriteNoWriteConflictRange() {
		bool value = nextWriteNoWriteConflictRange;
		nextWriteNoWriteConflictRange = false;
		return value;
	}
};

// Key selectors settle against the caches: the selected key, and whether the walk ran off the
// beginning of the key space or past the highest readable key.
struct ResolvedKey {
	ResolvedKey() = default;
	ResolvedKey(Key key, bool beginReached, bool endReached)
	    : key(std::move(key)), beginReached(beginReached), endReached(endReached) {}
	Key key;
	bool beginReached = false;
	bool endReached = false;
};

struct RYWImpl;

// A watch as this transaction follows it: the shared record, and what the transaction itself has
// read and written at the key since the watch was set.
struct RywWatch : ThreadUnsafeReferenceCounted<RywWatch> {
	explicit RywWatch(Reference<KeyWatch> record) : record(std::move(record)) {}
	Reference<KeyWatch> record;
	bool hasValue = false;
	bool hasWrittenValue = false;
	Optional<Value> writtenValue;
};

class ReadYourWritesTransaction final : NonCopyable, public ThreadUnsafeReferenceCounted<ReadYourWritesTransaction> {
public:
	using OptionEntry = std::pair<QVNTransactionOptions::Option, Optional<Standalone<StringRef>>>;

	explicit ReadYourWritesTransaction(std::unique_ptr<RywNative> native);
	~ReadYourWritesTransaction();

	Future<Version> getReadVersion();
	Optional<Version> readVersionIfReady();
	void setReadVersion(Version v);

	Future<Optional<Value>> get(const Key& key, Snapshot snapshot = Snapshot::False);
	Future<Key> getKey(const KeySelector& selector, Snapshot snapshot = Snapshot::False);
	Future<RangeResult> getRange(const KeySelector& begin, const KeySelector& end, GetRangeLimits limits,
	                             Snapshot snapshot = Snapshot::False, Reverse reverse = Reverse::False);
	Future<RangeResult> getRange(const KeySelector& begin, const KeySelector& end, int limit,
	                             Snapshot snapshot = Snapshot::False, Reverse reverse = Reverse::False);
	Future<RangeResult> getRange(const KeyRangeRef& keys, GetRangeLimits limits, Snapshot snapshot = Snapshot::False,
	                             Reverse reverse = Reverse::False);
	Future<RangeResult> getRange(const KeyRangeRef& keys, int limit, Snapshot snapshot = Snapshot::False,
	                             Reverse reverse = Reverse::False);

	void set(const KeyRef& key, const ValueRef& value);
	void atomicOp(const KeyRef& key, const ValueRef& operand, uint32_t type);
	void clear(const KeyRangeRef& range);
	void clear(const KeyRef& key);
	void addReadConflictRange(const KeyRangeRef& keys);
	void addWriteConflictRange(const KeyRangeRef& keys);
	Future<Void> watch(const Key& key);

	Future<Void> commit();
	// Ready once every read and watch started so far has finished; fails with the first error.
	Future<Void> pendingReadsDone();
	Version committedVersion() const { return tr->committedVersion(); }
	Future<Standalone<StringRef>> getVersionstamp();
	int64_t estimatedSize() const { return sizeEstimate; }

	void setOption(QVNTransactionOptions::Option option, Optional<StringRef> value = {});
	Future<Void> onError(const Error& e);
	void cancel();
	void reset();

	// "[{} rv={}{}{}] {}\n" lines printed when the attempt ends.
	void queueDebugLine(const std::string& line) { queuedDebugLines.push_back(line); }

	// The ranges recorded as read conflicts that meet `keys`, in key order.
	std::vector<KeyRange> readConflictRangesIntersecting(const KeyRangeRef& keys) const;
	// The write conflict ranges of the buffered writes that meet `keys`, in key order.
	std::vector<KeyRange> writeConflictRangesIntersecting(const KeyRangeRef& keys);

	KeyRef maxReadableKey() const { return options.readSystemKeys ? "\xff\xff"_sr : "\xff"_sr; }
	KeyRef maxWritableKey() const { return options.writeSystemKeys ? "\xff\xff"_sr : "\xff"_sr; }
	int retryCount() const { return retries; }
	const RywOptionSet& optionSet() const { return options; }
	RywNative& native() { return *tr; }

	// The commit guard every operation runs first: once a commit has begun, any other use fails the
	// reset signal with used_during_commit (unless that protection is off) and answers true.
	bool guardCommitInFlight();
	// Between attempts: caches, writes, conflicts and watches emptied, the persistent options
	// applied again; the native transaction, retries and the start time kept.
	void resetLocalState();

private:
	friend struct RYWImpl;

	void applyOption(QVNTransactionOptions::Option option, Optional<StringRef> value);
	void replayLastingOptions();
	void restartTimeout();
	void rebuildLocalState();
	// Fails the signal with `e` unless it is already set.
	void failResetSignal(const Error& e);
	Future<Void> resetFuture() const { return resetSignal.getFuture(); }
	// A future already failed with the signal's error, when it is set.
	Optional<Error> resetError() const;
	void recordPendingRead(const Future<Void>& done, bool readyWithValue);
	void recordReadConflict(const KeyRef& key, WriteMap::iterator& it);
	void recordReadConflict(const KeyRangeRef& range, WriteMap::iterator& it);
	// Replays the buffered writes inside `range` into the native transaction: clears first, then
	// conflict ranges and each key's operations, oldest first.
	void flushWritesToNative(const KeyRangeRef& range);
	void triggerWatches(const KeyRangeRef& range, Optional<ValueRef> value, bool valueKnown);
	void printDebugLines(Optional<Error> error);

	std::vector<std::string> queuedDebugLines;
	Arena arena;
	std::unique_ptr<RywNative> tr;
	SnapshotCache cache;
	WriteMap writes;
	CoalescedKeyRangeMap<bool> readConflictMap;
	std::map<Key, std::vector<Reference<RywWatch>>> watchesByKey;
	Promise<Void> resetSignal;
	struct {
		int64_t count = 0;
		std::vector<Future<Void>> futures;
	} pendingReads;
	int retries = 0;
	int64_t sizeEstimate = 0;
	Future<Void> timeoutFuture;
	double startedAt = 0;
	bool commitBegun = false;
	std::vector<OptionEntry> lastingOptions;
	std::vector<OptionEntry> lastingSensitiveOptions;
	RywOptionSet options;
};

// Runs `body` in one transaction until it commits, handing each failure to onError.
template <class Body>
Future<Void> runRYWTransaction(Reference<ReadYourWritesTransaction> tr, Body body) {
	while (true) {
		Optional<Error> err;
		try {
			co_await body(tr);
			co_await tr->commit();
			co_return Void();
		} catch (...) {
			err = currentError();
		}
		co_await tr->onError(*err);
	}
}
