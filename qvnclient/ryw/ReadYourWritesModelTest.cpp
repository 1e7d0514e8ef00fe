// The read-your-writes transaction against a plain model: random sets, clears, range clears and
// atomic adds interleaved with point, key-selector and range reads (both directions, row and byte
// limits, snapshot or not), some of them held in flight while more writes arrive. Every answer
// must equal the data at the read version with the writes made before the read laid over it, and
// a snapshot read with snapshot read-your-writes off must see the data alone.
#include "qvnclient/ryw/ReadYourWritesTransaction.h"

#include <map>
#include <string>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "support/FakeRywNative.h"

namespace {

using Model = std::map<std::string, std::string>;

struct Lcg {
	uint64_t state;
	uint32_t next(uint32_t bound) {
		state = state * 6364136223846793005ULL + 1442695040888963407ULL;
		return uint32_t(state >> 33) % bound;
	}
};

// Little-endian add, the result as long as the operand: the reference for AddValue.
std::string addReference(const std::string* existing, const std::string& operand) {
	std::string out(operand.size(), '\0');
	int carry = 0;
	for (size_t i = 0; i < operand.size(); ++i) {
		const int a = existing && i < existing->size() ? uint8_t((*existing)[i]) : 0;
		const int sum = a + uint8_t(operand[i]) + carry;
		out[i] = char(sum & 0xff);
		carry = sum >> 8;
	}
	return out;
}

std::string randomKey(Lcg& rng) {
	std::string k(1, char('a' + rng.next(12)));
	if (rng.next(3) == 0) k += char('a' + rng.next(3));
	return k;
}

std::vector<std::pair<std::string, std::string>> modelRange(const Model& m, const std::string& b, const std::string& e,
                                                            GetRangeLimits limits, bool reverse, bool* more) {
	std::vector<std::pair<std::string, std::string>> rows;
	for (auto i = m.lower_bound(b); i != m.end() && i->first < e; ++i)
		rows.push_back(*i);
	if (reverse) std::reverse(rows.begin(), rows.end());
	std::vector<std::pair<std::string, std::string>> taken;
	for (auto& r : rows) {
		if (limits.isReached()) break;
		taken.push_back(r);
		limits.decrement(KeyValueRef(StringRef(r.first), StringRef(r.second)));
	}
	*more = taken.size() < rows.size();
	return taken;
}

std::string modelKey(const Model& m, const std::string& key, bool orEqual, int offset) {
	std::vector<std::string> keys;
	for (auto& kv : m)
		keys.push_back(kv.first);
	const int64_t before = orEqual ? std::upper_bound(keys.begin(), keys.end(), key) - keys.begin()
	                               : std::lower_bound(keys.begin(), keys.end(), key) - keys.begin();
	const int64_t index = before - 1 + offset;
	if (index < 0) return "";
	if (index >= int64_t(keys.size())) return "\xff";
	return keys[index];
}

std::string rowsText(const std::vector<std::pair<std::string, std::string>>& rows) {
	std::string s;
	for (auto& r : rows)
		s += r.first + "=" + r.second + " ";
	return s;
}

std::string rowsText(const RangeResult& rows) {
	std::string s;
	for (auto& r : rows)
		s += r.key.toString() + "=" + r.value.toString() + " ";
	return s;
}

struct Check {
	std::string what;
	std::string expected;
	Future<std::string> actual;
	// A byte-limited read may stop early at a stretch it has not read yet: any prefix will do.
	bool prefix = false;
};

Future<std::string> valueText(Future<Optional<Value>> f) {
	Optional<Value> v = co_await f;
	co_return v.present() ? v.get().toString() : std::string("<absent>");
}

Future<std::string> keyText(Future<Key> f) {
	Key k = co_await f;
	co_return k.toString();
}

Future<std::string> rangeText(Future<RangeResult> f, bool withMore) {
	RangeResult r = co_await f;
	co_return rowsText(r) + (withMore && r.more ? "+more" : "");
}

void runSeed(uint64_t seed, bool snapshotSeesWrites) {
	FakeRywStore store;
	Lcg rng{seed};
	for (int i = 0; i < 14; ++i)
		store.data[randomKey(rng)] = std::string(1, char('0' + rng.next(10)));
	const Model data = store.data;
	auto* native = new FakeRywNative(&store);
	Reference<ReadYourWritesTransaction> tr(new ReadYourWritesTransaction(std::unique_ptr<RywNative>(native)));
	if (snapshotSeesWrites) tr->setOption(QVNTransactionOptions::SNAPSHOT_RYW_ENABLE);
	Model view = data;
	std::vector<Check> checks;
	for (int step = 0; step < 400; ++step) {
		native->holdReads = rng.next(6) == 0;
		const uint32_t what = rng.next(9);
		const std::string k = randomKey(rng);
		if (what == 0) {
			const std::string v(1, char('A' + rng.next(26)));
			tr->set(StringRef(k), StringRef(v));
			view[k] = v;
		} else if (what == 1) {
			tr->clear(StringRef(k));
			view.erase(k);
		} else if (what == 2) {
			std::string e = randomKey(rng);
			if (e < k) continue;
			tr->clear(KeyRangeRef(StringRef(k), StringRef(e)));
			view.erase(view.lower_bound(k), view.lower_bound(e));
		} else if (what == 3) {
			const std::string operand(1, char(rng.next(4)));
			tr->atomicOp(StringRef(k), StringRef(operand), MutationRef::AddValue);
			auto i = view.find(k);
			view[k] = addReference(i == view.end() ? nullptr : &i->second, operand);
		} else if (what == 4) {
			const bool snapshot = rng.next(4) == 0;
			checks.push_back({"get " + k,
			                  (snapshot && !snapshotSeesWrites ? data : view).count(k)
			                      ? (snapshot && !snapshotSeesWrites ? data : view).at(k)
			                      : "<absent>",
			                  valueText(tr->get(Key(StringRef(k)), Snapshot(snapshot)))});
		} else if (what == 5) {
			const bool orEqual = rng.next(2);
			const int offset = int(rng.next(7)) - 3;
			checks.push_back({"getKey " + k + " " + std::to_string(orEqual) + " " + std::to_string(offset),
			                  modelKey(view, k, orEqual, offset),
			                  keyText(tr->getKey(KeySelector(KeySelectorRef(StringRef(k), orEqual, offset))))});
		} else {
			std::string e = randomKey(rng);
			const bool selectors = rng.next(3) == 0;
			if (e < k && !selectors) continue;
			const bool reverse = rng.next(2);
			const bool snapshot = rng.next(4) == 0;
			GetRangeLimits limits;
			const uint32_t kind = rng.next(3);
			if (kind == 1) limits = GetRangeLimits(1 + rng.next(4));
			if (kind == 2) {
				limits = GetRangeLimits(GetRangeLimits::ROW_LIMIT_UNLIMITED, 1 + rng.next(30));
				limits.minRows = rng.next(3);
			}
			const Model& seen = snapshot && !snapshotSeesWrites ? data : view;
			KeySelectorRef begin = firstGreaterOrEqual(StringRef(k)), end = firstGreaterOrEqual(StringRef(e));
			std::string b = k, stop = e;
			if (selectors) {
				begin = KeySelectorRef(StringRef(k), rng.next(2), int(rng.next(5)) - 1);
				end = KeySelectorRef(StringRef(e), rng.next(2), int(rng.next(5)) - 1);
				b = modelKey(seen, k, begin.orEqual, begin.offset);
				stop = modelKey(seen, e, end.orEqual, end.offset);
			}
			bool more = false;
			auto rows = modelRange(seen, b, stop, kind == 2 ? GetRangeLimits() : limits, reverse, &more);
			checks.push_back({"range " + begin.toString() + " " + end.toString() + (reverse ? " rev" : " fwd") +
			                      " kind " + std::to_string(kind),
			                  rowsText(rows),
			                  rangeText(tr->getRange(KeySelector(begin), KeySelector(end), limits, Snapshot(snapshot),
			                                         Reverse(reverse)),
			                            false),
			                  kind == 2});
		}
		if (rng.next(3) == 0) native->release();
	}
	native->release();
	for (Check& c : checks) {
		ASSERT(c.actual.isReady());
		const bool ok =
		    c.prefix ? c.expected.compare(0, c.actual.get().size(), c.actual.get()) == 0 : c.actual.get() == c.expected;
		if (!ok) {
			fprintf(stderr, "seed %llu: %s: expected '%s', got '%s'\n", (unsigned long long)seed, c.what.c_str(),
			        c.expected.c_str(), c.actual.get().c_str());
			ASSERT(false);
		}
	}
}

} // namespace

TEST_CASE("/qvnclient/ReadYourWrites/model") {
	for (uint64_t seed = 1; seed <= 12; ++seed)
		runSeed(seed, seed % 3 == 0);
	co_return Void();
}
