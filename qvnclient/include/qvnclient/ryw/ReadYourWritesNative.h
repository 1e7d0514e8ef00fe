// RywNative: what a read-your-writes transaction asks of the transaction underneath it. The
// read-your-writes layer answers what its caches know and hands everything else to this: snapshot
// reads of what it does not know, the writes it replays at commit, options, the retry decision and
// the commit itself. `NativeTransactionAccess` runs it over the client's native Transaction.
#pragma once

#include <memory>

#include "flow/actor/Future.h"
#include "flow/util/Optional.h"
#include "qvnclient/transaction/KeyWatch.h"
#include "qvnclient/transaction/Transaction.h"
#include "qvnclient/types/ClientBooleanParams.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/KeySelector.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/types/QVNOptions.h"
#include "qvnclient/types/RangeResult.h"
#include "qvnclient/types/Version.h"

class RywNative {
public:
	virtual ~RywNative() = default;

	// The API version the database's client selected.
	virtual int apiVersion() const = 0;
	bool hasApiVersion(int version) const { return apiVersion() >= version; }
	// How many SNAPSHOT_RYW_ENABLE the database's defaults carry (minus its disables).
	virtual int snapshotRywDefault() const { return 0; }
	// The database's default transaction options, in list order.
	virtual std::vector<std::pair<QVNTransactionOptions::Option, Optional<Standalone<StringRef>>>>
	defaultOptions() const {
		return {};
	}

	virtual Future<Version> getReadVersion() = 0;
	// Present only when the read version is already known.
	virtual Optional<Version> readVersionIfReady() = 0;
	virtual void setReadVersion(Version v) = 0;

	virtual Future<Optional<Value>> get(Key key, Snapshot snapshot) = 0;
	virtual Future<Key> getKey(KeySelector selector, Snapshot snapshot) = 0;
	virtual Future<RangeResult> getRange(KeySelector begin, KeySelector end, GetRangeLimits limits, Snapshot snapshot,
	                                     Reverse reverse) = 0;

	virtual void set(KeyRef key, ValueRef value, AddConflictRange addConflictRange) = 0;
	virtual void atomicOp(KeyRef key, ValueRef operand, MutationRef::Type type, AddConflictRange addConflictRange) = 0;
	virtual void clear(KeyRangeRef range, AddConflictRange addConflictRange) = 0;
	virtual void addReadConflictRange(KeyRangeRef keys) = 0;
	virtual void addWriteConflictRange(KeyRangeRef keys) = 0;
	// Registers a watch to arm when the attempt commits (or to fail when it ends first); ready when
	// the watch fires. too_many_watches past the database's limit.
	virtual Future<Void> watch(Reference<KeyWatch> watch) = 0;

	virtual void setOption(QVNTransactionOptions::Option option, Optional<StringRef> value) = 0;
	// Ready after the retry delay, the attempt reset; or failed with the error to give up with.
	virtual Future<Void> onError(Error e) = 0;
	virtual Future<Void> commit() = 0;
	// The version the last commit got; -1 after a commit that sent nothing.
	virtual Version committedVersion() const = 0;
	virtual Future<Standalone<StringRef>> getVersionstamp() = 0;

	// The next attempt, options kept where the native layer keeps them.
	virtual void reset() = 0;
	// A fresh start: options and backoff forgotten.
	virtual void resetAndRenewSpan() = 0;
};

// Over the client's native Transaction. Reads and commits go through the Transaction's request
// paths once it serves them; until then they fail with unsupported_operation, so a caller learns
// at once rather than waiting.
// How a registered watch ends: fired by the transaction's own write (`changed`), or armed by the
// commit and then fired by the database.
Future<Void> registeredWatchOutcome(Reference<KeyWatch> watch);

class NativeTransactionAccess final : public RywNative {
public:
	explicit NativeTransactionAccess(const TransactionDefaults& database,
	                                 Optional<Reference<TransactionTenant>> tenant = {});

	int apiVersion() const override { return tr.trState->database.apiVersion; }
	Future<Version> getReadVersion() override;
	Optional<Version> readVersionIfReady() override;
	void setReadVersion(Version v) override { tr.setReadVersion(v); }
	Future<Optional<Value>> get(Key key, Snapshot snapshot) override;
	Future<Key> getKey(KeySelector selector, Snapshot snapshot) override;
	Future<RangeResult> getRange(KeySelector begin, KeySelector end, GetRangeLimits limits, Snapshot snapshot,
	                             Reverse reverse) override;
	void set(KeyRef key, ValueRef value, AddConflictRange add) override { tr.set(key, value, add); }
	void atomicOp(KeyRef key, ValueRef operand, MutationRef::Type type, AddConflictRange add) override {
		tr.atomicOp(key, operand, type, add);
	}
	void clear(KeyRangeRef range, AddConflictRange add) override { tr.clear(range, add); }
	void addReadConflictRange(KeyRangeRef keys) override { tr.addReadConflictRange(keys); }
	void addWriteConflictRange(KeyRangeRef keys) override { tr.addWriteConflictRange(keys); }
	Future<Void> watch(Reference<KeyWatch> watch) override;
	void setOption(QVNTransactionOptions::Option option, Optional<StringRef> value) override {
		tr.setOption(option, value);
	}
	Future<Void> onError(Error e) override { return tr.onError(e); }
	Future<Void> commit() override;
	Version committedVersion() const override { return tr.trState->commitVersion; }
	Future<Standalone<StringRef>> getVersionstamp() override;
	void reset() override { tr.reset(); }
	void resetAndRenewSpan() override { tr.resetAndRenewSpan(); }

	Transaction tr;
};
