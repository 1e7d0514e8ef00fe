// FakeRywNative: an in-memory native transaction under a read-your-writes transaction. It holds
// the database as a sorted map, answers reads at once (or holds them until `release` when
// `holdReads` is set), logs every request it is sent, and applies what it buffered at commit.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qvnclient/ryw/ReadYourWritesNative.h"
#include "qvnclient/ryw/WriteMap.h"

struct FakeRywStore {
	std::map<std::string, std::string> data;
	// Requests in the order sent: "get k", "range b e rows=R bytes=B minRows=M fwd|rev", "commit".
	std::vector<std::string> log;
	// What the last commit sent: "set k v", "clear b e", "atomic T k v", "read b e", "write b e".
	std::vector<std::string> sent;
	int failCommitsWith = 0;
	int commitsToFail = 0;
	Version commitVersion = 42;
	int apiVersion = 730;
	std::vector<std::pair<QVNTransactionOptions::Option, Optional<Standalone<StringRef>>>> defaults;
	std::vector<int> optionsSeen;
};

inline std::string fakeText(StringRef s) {
	return s.toString();
}

class FakeRywNative final : public RywNative {
public:
	explicit FakeRywNative(FakeRywStore* store) : store(store) {}

	int apiVersion() const override { return store->apiVersion; }
	std::vector<std::pair<QVNTransactionOptions::Option, Optional<Standalone<StringRef>>>>
	defaultOptions() const override {
		return store->defaults;
	}
	Future<Version> getReadVersion() override { return Version(40); }
	Optional<Version> readVersionIfReady() override { return Version(40); }
	void setReadVersion(Version) override {}

	Future<Optional<Value>> get(Key key, Snapshot) override {
		store->log.push_back("get " + fakeText(key));
		auto i = store->data.find(key.toString());
		Optional<Value> v;
		if (i != store->data.end()) v = Value(StringRef(i->second));
		return answer(v);
	}
	Future<Key> getKey(KeySelector sel, Snapshot) override {
		store->log.push_back("getKey " + fakeText(sel.key));
		return answer(Key(StringRef(resolve(sel))));
	}
	Future<RangeResult> getRange(KeySelector begin, KeySelector end, GetRangeLimits limits, Snapshot,
	                             Reverse reverse) override {
		const std::string b = resolve(begin), e = resolve(end);
		store->log.push_back("range " + b + " " + e + " rows=" + std::to_string(limits.rows) +
		                     " bytes=" + std::to_string(limits.bytes) + " minRows=" + std::to_string(limits.minRows) +
		                     (reverse ? " rev" : " fwd"));
		RangeResult result;
		std::vector<std::pair<std::string, std::string>> rows;
		if (b < e) {
			for (auto i = store->data.lower_bound(b); i != store->data.end() && i->first < e; ++i)
				rows.push_back(*i);
		}
		if (reverse) std::reverse(rows.begin(), rows.end());
		int64_t bytes = 0;
		for (size_t i = 0; i < rows.size(); ++i) {
			const bool rowsDone = limits.hasRowLimit() && int(result.size()) >= limits.rows;
			const bool bytesDone =
			    limits.hasByteLimit() && bytes >= limits.bytes && int(result.size()) >= limits.minRows;
			if (rowsDone || bytesDone) {
				result.more = true;
				break;
			}
			KeyValueRef row(StringRef(result.arena(), StringRef(rows[i].first)),
			                StringRef(result.arena(), StringRef(rows[i].second)));
			bytes += row.key.size() + row.value.size() + 8;
			result.push_back(result.arena(), row);
		}
		return answer(result);
	}

	void set(KeyRef key, ValueRef value, AddConflictRange) override {
		pending.push_back({MutationRef::SetValue, key.toString(), value.toString()});
		store->sent.push_back("set " + key.toString() + " " + value.toString());
	}
	void atomicOp(KeyRef key, ValueRef operand, MutationRef::Type type, AddConflictRange) override {
		pending.push_back({uint8_t(type), key.toString(), operand.toString()});
		store->sent.push_back("atomic " + std::to_string(int(type)) + " " + key.toString() + " " + operand.toString());
	}
	void clear(KeyRangeRef range, AddConflictRange) override {
		pending.push_back({MutationRef::ClearRange, range.begin.toString(), range.end.toString()});
		store->sent.push_back("clear " + range.begin.toString() + " " + range.end.toString());
	}
	void addReadConflictRange(KeyRangeRef keys) override {
		store->sent.push_back("read " + keys.begin.toString() + " " + keys.end.toString());
	}
	void addWriteConflictRange(KeyRangeRef keys) override {
		store->sent.push_back("write " + keys.begin.toString() + " " + keys.end.toString());
	}
	Future<Void> watch(Reference<KeyWatch> watch) override {
		watches.push_back(watch);
		return registeredWatchOutcome(watch);
	}
	void setOption(QVNTransactionOptions::Option option, Optional<StringRef>) override {
		store->optionsSeen.push_back(int(option));
	}
	Future<Void> onError(Error e) override {
		if (e.code() == error_code_not_committed || e.code() == error_code_commit_unknown_result) {
			reset();
			return Void();
		}
		return e;
	}
	Future<Void> commit() override {
		store->log.push_back("commit");
		if (store->commitsToFail > 0) {
			--store->commitsToFail;
			return Error(store->failCommitsWith);
		}
		Arena arena;
		for (const Pending& m : pending) {
			if (m.type == MutationRef::ClearRange) {
				store->data.erase(store->data.lower_bound(m.key), store->data.lower_bound(m.param));
				continue;
			}
			auto i = store->data.find(m.key);
			Optional<StringRef> existing;
			if (i != store->data.end()) existing = StringRef(i->second);
			const BufferedOp folded =
			    WriteMap::resolveOps(OpStack(BufferedOp(StringRef(m.param), m.type)), existing, arena);
			if (folded.value.present())
				store->data[m.key] = folded.value.get().toString();
			else
				store->data.erase(m.key);
		}
		pending.clear();
		committed = store->commitVersion;
		for (auto& w : watches)
			if (w->armed.canBeSet()) {
				w->serverWatch = Never();
				w->armed.send(Void());
			}
		watches.clear();
		return Void();
	}
	Version committedVersion() const override { return committed; }
	Future<Standalone<StringRef>> getVersionstamp() override { return transaction_invalid_version(); }
	void reset() override {
		pending.clear();
		for (auto& w : watches)
			if (w->changed.canBeSet()) w->changed.sendError(transaction_cancelled());
		watches.clear();
	}
	void resetAndRenewSpan() override { reset(); }

	// Answers every held read, oldest first.
	void release() {
		while (!held.empty()) {
			auto f = std::move(held.front());
			held.pop_front();
			f();
		}
	}
	bool holdReads = false;
	std::vector<Reference<KeyWatch>> watches;

private:
	struct Pending {
		uint8_t type;
		std::string key;
		std::string param;
	};

	template <class T>
	Future<T> answer(T value) {
		if (!holdReads) return value;
		Promise<T> p;
		held.push_back([p, value]() {
			if (p.canBeSet()) p.send(value);
		});
		return p.getFuture();
	}

	// The key a selector picks in the stored data; the end of all keys past the last one.
	std::string resolve(const KeySelectorRef& sel) const {
		std::vector<std::string> keys;
		for (auto& kv : store->data)
			keys.push_back(kv.first);
		const std::string k = sel.key.toString();
		const int64_t before = sel.orEqual ? std::upper_bound(keys.begin(), keys.end(), k) - keys.begin()
		                                   : std::lower_bound(keys.begin(), keys.end(), k) - keys.begin();
		const int64_t index = before - 1 + sel.offset;
		if (index < 0) return "";
		if (index >= int64_t(keys.size())) return "\xff\xff";
		return keys[index];
	}

	FakeRywStore* store;
	std::vector<Pending> pending;
	std::deque<std::function<void()>> held;
	Version committed = invalidVersion;
};
