// The actors of the read-your-writes transaction, kept apart from its public header. Actors are
// free (static) functions holding a plain pointer to the transaction; each wait that may outlive a
// reset races the transaction's reset signal.
#pragma once

#include <string>
#include <variant>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "qvnclient/ryw/ReadYourWritesTransaction.h"

struct RYWImpl {
	// `work`'s outcome, unless `signal` fails first: then its error, and `work` is dropped.
	template <class T>
	static Future<T> raced(Future<T> work, Future<Void> signal) {
		auto r = co_await choose(work, signal);
		if (r.index() == 0) co_return std::get<0>(std::move(r));
		throw internal_error();
	}

	static Future<Void> onError(ReadYourWritesTransaction* ryw, Error e);
	static Future<Void> commit(ReadYourWritesTransaction* ryw);
	// The commit's outcome, once the queued debug lines are printed with it.
	static Future<Void> printAfterCommit(ReadYourWritesTransaction* ryw, Future<Void> commit);
	static Future<Void> watch(ReadYourWritesTransaction* ryw, Reference<KeyWatch> record, Future<Void> signal);

	// The parts of the transaction the read actors use.
	static Arena& arena(ReadYourWritesTransaction* ryw) { return ryw->arena; }
	static SnapshotCache& cache(ReadYourWritesTransaction* ryw) { return ryw->cache; }
	static WriteMap& writes(ReadYourWritesTransaction* ryw) { return ryw->writes; }
	static RywNative& native(ReadYourWritesTransaction* ryw) { return *ryw->tr; }
	static const RywOptionSet& options(ReadYourWritesTransaction* ryw) { return ryw->options; }
	static void recordReadConflict(ReadYourWritesTransaction* ryw, const KeyRangeRef& range, WriteMap::iterator& it) {
		ryw->recordReadConflict(range, it);
	}
	static void recordReadConflict(ReadYourWritesTransaction* ryw, const KeyRef& key, WriteMap::iterator& it) {
		ryw->recordReadConflict(key, it);
	}
	static Future<Void> resetFuture(ReadYourWritesTransaction* ryw) { return ryw->resetFuture(); }
};

// One debug line as printed when its attempt ends.
std::string debugLineText(const std::string& status, long long readVersion, const std::string& detail,
                          const std::string& line);

// Fixed request sizing of a database read that a range scan sends: minRows and rows grow by the
// rows the selectors and single-key clears will need, bytes double per request already sent up to
// the reply limit, and a spent byte budget becomes unlimited.
void sizeRequestLimits(GetRangeLimits& requestLimit, int64_t extraRows, int offset, int requestsIssued);
