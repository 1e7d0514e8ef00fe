// Seeded model checks: random writes into a write map against a naive per-key model, and the
// merged walk over a random snapshot cache against the model's merge. Keys are drawn from a small
// set that includes keys differing only by trailing zero bytes; every state change happens at one
// of them or right after one, so probing each and each followed by a zero byte covers every piece.
#include "qvnclient/ryw/RYWIterator.h"

#include <algorithm>
#include <string>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {

using M = MutationRef;

struct KeyState {
	bool cleared = false, conflict = false, unreadable = false;
	OpStack ops;
	// What the snapshot cache knows: 0 unknown, 1 absent, 2 the value.
	int cache = 0;
	StringRef cached;
};

class Model {
public:
	explicit Model(Arena& arena) : arena(arena) {
		const std::vector<std::string> base = { "a", std::string("a\0", 2), std::string("a\0\0", 3), "b", "ba", "c",
			                                    "c\x01", "d", std::string("d\0", 2), "e", "f", "\xfe" };
		std::vector<std::string> all = { "" };
		for (const std::string& k : base) {
			writable.push_back(StringRef(arena, k));
			all.push_back(k);
			all.push_back(k + std::string(1, '\0'));
		}
		std::sort(all.begin(), all.end());
		all.erase(std::unique(all.begin(), all.end()), all.end());
		for (const std::string& k : all) probes.push_back(StringRef(arena, k));
		state.resize(probes.size());
		ends = writable;
		ends.push_back(allKeys.begin);
		ends.push_back(allKeys.end);
	}

	StringRef randomKey(IRandom& r) const { return writable[r.uniformInt(0, int(writable.size()))]; }
	StringRef randomProbe(IRandom& r) const { return probes[r.uniformInt(0, int(probes.size()))]; }
	KeyRangeRef randomRange(IRandom& r) const {
		StringRef a, b;
		do {
			a = ends[r.uniformInt(0, int(ends.size()))];
			b = ends[r.uniformInt(0, int(ends.size()))];
		} while (a == b);
		return a < b ? KeyRangeRef(a, b) : KeyRangeRef(b, a);
	}
	StringRef randomValue(IRandom& r) const {
		static const uint8_t bytes[] = { 0x00, 0x01, 0x7f, 0x80, 0xff };
		const int n = r.uniformInt(0, 4);
		auto* out = static_cast<uint8_t*>(arena.allocate(n));
		for (int i = 0; i < n; ++i) out[i] = bytes[r.uniformInt(0, 5)];
		return StringRef(out, n);
	}

	int index(StringRef key) const {
		return int(std::lower_bound(probes.begin(), probes.end(), key) - probes.begin());
	}
	template <class F>
	void forRange(const KeyRangeRef& keys, F f) {
		for (int i = index(keys.begin); i < int(probes.size()) && probes[i] < keys.end; ++i) f(state[i]);
	}

	// The per-key rules of a buffered write. Returns the error code the write must end in.
	int recordWrite(StringRef key, uint8_t type, StringRef param, bool addConflict) {
		KeyState& s = state[index(key)];
		const BufferedOp op(param, type);
		const bool stamped = type == M::SetVersionstampedKey || type == M::SetVersionstampedValue;
		const bool isUnreadable = s.unreadable || stamped;
		const bool isDependent = type != M::SetValue && !stamped;
		OpStack next;
		int error = errorCodeOf([&] {
			if (s.ops.empty()) {
				if (s.cleared && isDependent) {
					next = OpStack(BufferedOp(Optional<StringRef>(), M::SetValue));
					WriteMap::pushOp(next, op, arena);
				} else {
					next = OpStack(op);
				}
			} else if (!s.unreadable && (type == M::SetValue || type == M::SetVersionstampedValue)) {
				next = OpStack(op);
			} else {
				next = s.ops;
				if (isUnreadable) next.push(op);
				else WriteMap::pushOp(next, op, arena);
			}
		});
		if (error) return error;
		s.ops = next;
		s.conflict = s.conflict || addConflict;
		s.unreadable = isUnreadable;
		return 0;
	}
	void clear(const KeyRangeRef& keys, bool addConflict) {
		forRange(keys, [&](KeyState& s) {
			s.ops = OpStack();
			s.cleared = true;
			s.unreadable = false;
			s.conflict = s.conflict || addConflict;
		});
	}
	void addConflictRange(const KeyRangeRef& keys) {
		forRange(keys, [](KeyState& s) { s.conflict = true; });
	}
	void addUnmodifiedAndUnreadableRange(const KeyRangeRef& keys) {
		forRange(keys, [](KeyState& s) {
			s.ops = OpStack();
			s.cleared = false;
			s.conflict = false;
			s.unreadable = true;
		});
	}

	Arena& arena;
	std::vector<StringRef> writable, probes, ends;
	std::vector<KeyState> state;
};

const uint8_t writeTypes[] = { M::SetValue,        M::AddValue,  M::And,           M::Or,
	                           M::Xor,             M::AppendIfFits, M::Max,        M::Min,
	                           M::ByteMin,         M::ByteMax,   M::MinV2,         M::AndV2,
	                           M::CompareAndClear, M::SetVersionstampedKey, M::SetVersionstampedValue,
	                           M::SetValue,        M::SetValue,  M::DebugKey };

// One random write into both the map and the model; both must refuse the same ones.
void randomWrite(IRandom& r, Model& model, WriteMap& map) {
	const int choice = r.uniformInt(0, 20);
	if (choice < 10) {
		const StringRef key = model.randomKey(r), param = model.randomValue(r);
		const uint8_t type = writeTypes[r.uniformInt(0, int(sizeof(writeTypes)))];
		const bool addConflict = r.uniformInt(0, 2);
		const int expected = model.recordWrite(key, type, param, addConflict);
		ASSERT_EQ(errorCodeOf([&] { map.recordWrite(key, type, param, addConflict); }), expected);
		return;
	}
	const KeyRangeRef keys = model.randomRange(r);
	if (choice < 13) {
		model.clear(keys, true);
		map.clear(keys, true);
	} else if (choice < 16) {
		model.clear(keys, false);
		map.clear(keys, false);
	} else if (choice < 18) {
		model.addConflictRange(keys);
		map.addConflictRange(keys);
	} else {
		model.addUnmodifiedAndUnreadableRange(keys);
		map.addUnmodifiedAndUnreadableRange(keys);
	}
}

void checkSegment(const WriteMap::iterator& it, const KeyState& s, StringRef probe) {
	if (!s.ops.empty()) {
		ASSERT(it.is_operation() && it.beginKey() == PaddedKeyRef(probe));
		ASSERT(it.op() == s.ops);
		ASSERT_EQ(it.is_independent(), s.cleared || !s.ops.isDependent());
		ASSERT_EQ(it.type(), s.ops.isDependent() ? DependentOp : IndependentOp);
	} else {
		ASSERT(!it.is_operation());
		ASSERT_EQ(it.is_cleared_range(), s.cleared);
	}
	ASSERT_EQ(it.is_conflict_range(), s.conflict);
	ASSERT_EQ(it.is_unreadable(), s.unreadable);
}

// Walks the view forward against the model and back over the same segments.
void checkWrites(WriteMap::iterator it, const Model& model, const std::vector<KeyState>& state) {
	it.seek(allKeys.begin);
	PaddedKeyRef previousEnd(allKeys.begin);
	std::vector<std::string> begins;
	size_t p = 0;
	while (it.beginKey() < PaddedKeyRef(allKeys.end)) {
		ASSERT(it.beginKey() == previousEnd && it.beginKey() < it.endKey());
		const WriteMapItem& item = it.item();
		if (item.stack.empty()) ASSERT_EQ(item.key_conflict, item.range_conflict);
		else if (item.range_conflict) ASSERT(item.key_conflict);
		for (; p < model.probes.size() && PaddedKeyRef(model.probes[p]) < it.endKey(); ++p)
			checkSegment(it, state[p], model.probes[p]);
		begins.push_back(it.beginKey().toString());
		previousEnd = it.endKey();
		++it;
	}
	ASSERT_EQ(p, model.probes.size());
	for (size_t i = begins.size(); i-- > 0;) {
		--it;
		ASSERT(it.beginKey().toString() == begins[i]);
	}
}

} // namespace

TEST_CASE("/qvnclient/WriteMap/modelCheck") {
	Reference<IRandom> random = makeReference<DeterministicRandom>(uint32_t(0x5eed1));
	Arena arena;
	Model model(arena);
	WriteMap map(&arena);
	struct Snapshot {
		WriteMap::iterator view;
		std::vector<KeyState> state;
	};
	std::vector<Snapshot> snapshots;
	for (int step = 1; step <= 10000; ++step) {
		if (step % 1500 == 0) {
			// A fresh map now and then, so that long histories and fresh ones are both covered.
			map = WriteMap(&arena);
			model.state.assign(model.probes.size(), KeyState());
			snapshots.clear();
		}
		randomWrite(*random, model, map);
		checkWrites(WriteMap::iterator(&map), model, model.state);
		if (step % 97 == 0) {
			if (snapshots.size() == 6) snapshots.erase(snapshots.begin());
			snapshots.push_back({ WriteMap::iterator(&map), model.state });
		}
		if (step % 250 == 0)
			for (const Snapshot& s : snapshots) checkWrites(s.view, model, s.state);
	}
	ASSERT(!map.empty());
	co_return Void();
}

namespace {

// The merged kind by the rules of the read: an unmodified write range shows the cache, a cleared
// one is empty, an independent operation is a known pair, a dependent one is known only where the
// cache knows the earlier value or its absence.
ReadSegmentKind expectedKind(const KeyState& s) {
	const ReadSegmentKind cacheKind = s.cache == 0 ? UnknownRange : s.cache == 1 ? EmptyRange : KeyValue;
	if (s.ops.empty()) return s.cleared ? EmptyRange : cacheKind;
	if (!s.ops.isDependent()) return KeyValue;
	return cacheKind == UnknownRange ? UnknownRange : KeyValue;
}

Optional<StringRef> expectedValue(const KeyState& s, Arena& arena) {
	if (s.ops.empty()) return s.cached;
	Optional<StringRef> base;
	if (!s.cleared && s.ops.isDependent() && s.cache == 2) base = s.cached;
	return WriteMap::resolveOps(s.ops, base, arena).value;
}

void randomCacheInsert(IRandom& r, Model& model, SnapshotCache& cache) {
	if (r.uniformInt(0, 3) == 0) {
		const int i = r.uniformInt(0, int(model.probes.size()));
		KeyState& s = model.state[i];
		const bool present = r.uniformInt(0, 2);
		const StringRef value = model.randomValue(r);
		const bool wasUnknown = s.cache == 0;
		ASSERT_EQ(cache.insert(model.probes[i], present ? Optional<StringRef>(value) : Optional<StringRef>()),
		          wasUnknown);
		if (wasUnknown) {
			s.cache = present ? 2 : 1;
			s.cached = value;
		}
		return;
	}
	const KeyRangeRef keys = model.randomRange(r);
	VectorRef<KeyValueRef> rows;
	bool fillsGap = false;
	for (int i = model.index(keys.begin); i < int(model.probes.size()) && model.probes[i] < keys.end; ++i) {
		KeyState& s = model.state[i];
		const bool row = r.uniformInt(0, 2);
		const StringRef value = model.randomValue(r);
		if (row) rows.push_back(model.arena, KeyValueRef(model.probes[i], value));
		if (s.cache == 0) {
			s.cache = row ? 2 : 1;
			s.cached = value;
			fillsGap = fillsGap || row;
		}
	}
	ASSERT_EQ(cache.insert(keys, rows), fillsGap);
}

struct MergedSegment {
	std::string begin;
	ReadSegmentKind kind;
	const void* cacheEntry; // the cache entry holding the segment's begin key
	const void* writeItem;  // the write segment's item, for unmodified write ranges
};

const void* entryOf(const SnapshotCache& cache, const PaddedKeyRef& begin) {
	return &*cache.entrySet().lastLessOrEqual(begin.materialize());
}

// Walks the merged view against the model; returns the segments for the run-skip checks.
std::vector<MergedSegment> checkMerged(SnapshotCache& cache, WriteMap& map, const Model& model, bool bypass) {
	Arena arena;
	RYWIterator it(&cache, &map);
	if (bypass) it.allowUnreadable();
	it.seek(allKeys.begin);
	std::vector<MergedSegment> segments;
	PaddedKeyRef previousEnd(allKeys.begin);
	size_t p = 0;
	while (it.beginKey() < PaddedKeyRef(allKeys.end)) {
		ASSERT(it.beginKey() == previousEnd && it.beginKey() < it.endKey());
		ReadSegmentKind kind = UnknownRange;
		const bool unreadable = it.is_unreadable();
		if (!bypass && unreadable) {
			ASSERT_EQ(errorCodeOf([&] { it.type(); }), error_code_accessed_unreadable);
			ASSERT_EQ(errorCodeOf([&] { it.skipCachedRun(allKeys.end); }), error_code_accessed_unreadable);
			ASSERT_EQ(errorCodeOf([&] { it.kv(arena); }), error_code_accessed_unreadable);
		} else {
			kind = it.type();
		}
		for (bool first = true; p < model.probes.size() && PaddedKeyRef(model.probes[p]) < it.endKey(); ++p) {
			const KeyState& s = model.state[p];
			ASSERT_EQ(unreadable, s.unreadable);
			if (!bypass && s.unreadable) continue;
			ASSERT_EQ(kind, expectedKind(s));
			if (kind == KeyValue) {
				ASSERT(first && it.beginKey() == PaddedKeyRef(model.probes[p]) &&
				       it.endKey() == PaddedKeyRef(model.probes[p], 1));
				// A stack that cannot fold (a versionstamped op under later ones) fails to resolve.
				Optional<StringRef> expected;
				const int expectedError = errorCodeOf([&] { expected = expectedValue(s, arena); });
				const KeyValueRef* kv = nullptr;
				ASSERT_EQ(errorCodeOf([&] { kv = it.kv(arena); }), expectedError);
				if (!expectedError) {
					ASSERT_EQ(kv != nullptr, expected.present());
					if (kv) ASSERT(kv->key == model.probes[p] && kv->value == expected.get());
				}
			}
			first = false;
		}
		const bool unmodified = it.writeMapIterator().is_unmodified_range();
		segments.push_back({ it.beginKey().toString(), kind, entryOf(cache, it.beginKey()),
		                     unmodified ? &it.writeMapIterator().item() : nullptr });
		previousEnd = it.endKey();
		++it;
	}
	ASSERT_EQ(p, model.probes.size());
	for (size_t i = segments.size(); i-- > 0;) {
		--it;
		ASSERT(it.beginKey().toString() == segments[i].begin);
	}
	return segments;
}

size_t indexOf(const std::vector<MergedSegment>& segments, const std::string& begin) {
	for (size_t i = 0; i < segments.size(); ++i)
		if (segments[i].begin == begin) return i;
	ASSERT(false);
	return 0;
}

// A run skip from segment i may pass only pairs of the same cache entry inside the same unmodified
// write range, and must pass every such pair within its bound.
void checkRunSkips(IRandom& r, SnapshotCache& cache, WriteMap& map, const Model& model,
                   const std::vector<MergedSegment>& segments) {
	auto joins = [&](size_t i, size_t k) {
		return segments[k].kind != UnknownRange &&
		       (segments[k].kind != KeyValue ||
		        (segments[k].writeItem == segments[i].writeItem && segments[k].cacheEntry == segments[i].cacheEntry));
	};
	for (size_t i = 0; i < segments.size(); ++i) {
		if (segments[i].kind != KeyValue || !segments[i].writeItem) continue;
		const StringRef bound = model.randomProbe(r);
		RYWIterator it(&cache, &map);
		it.allowUnreadable();
		it.seek(StringRef(segments[i].begin));
		it.skipCachedRun(bound);
		const size_t j = indexOf(segments, it.beginKey().toString());
		ASSERT(j >= i);
		for (size_t k = i + 1; k <= j; ++k) ASSERT(joins(i, k));
		ASSERT(j == i || StringRef(segments[j].begin) < bound);
		for (size_t k = j + 1; k < segments.size() && joins(i, k); ++k)
			if (segments[k].kind == KeyValue) {
				ASSERT(!(StringRef(segments[k].begin) < bound));
				break;
			}
		++it;
		if (j + 1 < segments.size()) ASSERT(it.beginKey().toString() == segments[j + 1].begin);

		// Backwards: the pair at the write range's own begin is left to the decrements.
		RYWIterator back(&cache, &map);
		back.allowUnreadable();
		back.seek(StringRef(segments[i].begin));
		const PaddedKeyRef writeBegin = back.writeMapIterator().beginKey();
		back.skipCachedRunBack(bound);
		const size_t b = indexOf(segments, back.beginKey().toString());
		ASSERT(b <= i);
		for (size_t k = b; k < i; ++k) ASSERT(joins(i, k));
		auto reachable = [&](size_t k) {
			return !(StringRef(segments[k].begin) < bound) && PaddedKeyRef(StringRef(segments[k].begin)) > writeBegin;
		};
		ASSERT(b == i || reachable(b));
		for (size_t k = b; k-- > 0 && joins(i, k);)
			if (segments[k].kind == KeyValue) {
				ASSERT(!reachable(k));
				break;
			}
		if (b > 0) {
			--back;
			ASSERT(back.beginKey().toString() == segments[b - 1].begin);
		}
	}
}

} // namespace

TEST_CASE("/qvnclient/RYWIterator/modelCheck") {
	Reference<IRandom> random = makeReference<DeterministicRandom>(uint32_t(0x5eed2));
	for (int round = 0; round < 1000; ++round) {
		Arena arena;
		Model model(arena);
		SnapshotCache cache(&arena);
		WriteMap map(&arena);
		const int inserts = random->uniformInt(0, 6), writes = random->uniformInt(0, 25);
		for (int i = 0; i < inserts; ++i) randomCacheInsert(*random, model, cache);
		for (int i = 0; i < writes; ++i) randomWrite(*random, model, map);
		checkMerged(cache, map, model, false);
		const std::vector<MergedSegment> segments = checkMerged(cache, map, model, true);
		checkRunSkips(*random, cache, map, model, segments);
	}
	co_return Void();
}
