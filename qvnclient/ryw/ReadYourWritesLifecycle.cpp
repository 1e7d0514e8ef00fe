// The read-your-writes transaction's life: construction, the reset signal, reset between attempts,
// cancel, options with the persistent ones replayed after every reset, the timeout, the retry
// limit and onError.
#include "qvnclient/ryw/ReadYourWritesTransaction.h"

#include <cstdio>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/net/Network.h"
#include "qvnclient/database/NetworkOptions.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/ryw/ReadYourWritesImpl.h"

using O = QVNTransactionOptions;

ReadYourWritesTransaction::ReadYourWritesTransaction(std::unique_ptr<RywNative> native)
    : tr(std::move(native)), cache(&arena), writes(&arena), readConflictMap(false, "\xff\xff"_sr) {
	startedAt = now();
	options.reset(*tr);
	for (auto& entry : tr->defaultOptions())
		lastingOptions.push_back(entry);
	replayLastingOptions();
}

ReadYourWritesTransaction::~ReadYourWritesTransaction() {
	// Every pending operation ends before any member goes.
	failResetSignal(transaction_cancelled());
	if (!queuedDebugLines.empty()) printDebugLines({});
}

void ReadYourWritesTransaction::failResetSignal(const Error& e) {
	if (resetSignal.canBeSet()) resetSignal.sendError(e);
}

Optional<Error> ReadYourWritesTransaction::resetError() const {
	if (!resetSignal.isSet()) return {};
	Future<Void> f = resetSignal.getFuture();
	return f.getError();
}

bool ReadYourWritesTransaction::guardCommitInFlight() {
	if (commitBegun && resetSignal.canBeSet() && !options.usedDuringCommitProtectionDisabled)
		resetSignal.sendError(used_during_commit());
	return commitBegun;
}

void ReadYourWritesTransaction::cancel() {
	failResetSignal(transaction_cancelled());
}

void ReadYourWritesTransaction::rebuildLocalState() {
	// The cache and the write map point into the arena: both go before it is replaced.
	cache = SnapshotCache(nullptr);
	writes = WriteMap(nullptr);
	arena = Arena();
	cache = SnapshotCache(&arena);
	writes = WriteMap(&arena);
	readConflictMap.insert(KeyRangeRef(""_sr, "\xff\xff"_sr), false);
}

void ReadYourWritesTransaction::resetLocalState() {
	Promise<Void> old = resetSignal;
	resetSignal = Promise<Void>();
	timeoutFuture = Future<Void>();
	// Pending reads hold iterators into the old cache and write map: they end (failing the old
	// signal below, or cancelled when dropped here) before those go.
	std::vector<Future<Void>> oldReads = std::move(pendingReads.futures);
	pendingReads.futures.clear();
	pendingReads.count = 0;
	if (old.canBeSet()) old.sendError(transaction_cancelled());
	oldReads.clear();
	watchesByKey.clear();
	rebuildLocalState();
	sizeEstimate = 0;
	commitBegun = false;
	if (tr->hasApiVersion(16)) {
		options.reset(*tr);
		replayLastingOptions();
	}
}

void ReadYourWritesTransaction::reset() {
	if (!queuedDebugLines.empty()) printDebugLines({});
	retries = 0;
	sizeEstimate = 0;
	startedAt = now();
	timeoutFuture = Future<Void>();
	lastingOptions.clear();
	lastingSensitiveOptions.clear();
	options.reset(*tr);
	tr->resetAndRenewSpan();
	for (auto& entry : tr->defaultOptions())
		lastingOptions.push_back(entry);
	resetLocalState();
}

void ReadYourWritesTransaction::recordPendingRead(const Future<Void>& done, bool readyWithValue) {
	++pendingReads.count;
	if (!readyWithValue) pendingReads.futures.push_back(done);
}

// ---- options

void ReadYourWritesTransaction::setOption(QVNTransactionOptions::Option option, Optional<StringRef> value) {
	applyOption(option, value);
	const OptionInfo& info = O::optionInfo.getRequired(option);
	if (!info.persistent) return;
	Optional<Standalone<StringRef>> kept;
	if (value.present()) kept = Standalone<StringRef>(value.get());
	(info.sensitive ? lastingSensitiveOptions : lastingOptions).emplace_back(option, kept);
}

namespace {

Optional<StringRef> asRef(const Optional<Standalone<StringRef>>& value) {
	if (!value.present()) return {};
	return Optional<StringRef>(StringRef(value.get()));
}

void requireNoValue(const Optional<StringRef>& value) {
	if (value.present() && value.get().size() != 0) throw invalid_option_value();
}

} // namespace

void ReadYourWritesTransaction::applyOption(QVNTransactionOptions::Option option, Optional<StringRef> value) {
	switch (option) {
	case O::NEXT_WRITE_NO_WRITE_CONFLICT_RANGE:
		requireNoValue(value);
		options.nextWriteNoWriteConflictRange = true;
		break;
	case O::READ_YOUR_WRITES_DISABLE:
		requireNoValue(value);
		if (pendingReads.count > 0 || !cache.empty() || !writes.empty()) throw client_invalid_operation();
		options.readYourWritesDisabled = true;
		break;
	case O::READ_AHEAD_DISABLE:
		requireNoValue(value);
		// The native transaction has no read-ahead of its own to turn off.
		return;
	case O::ACCESS_SYSTEM_KEYS:
		requireNoValue(value);
		options.readSystemKeys = true;
		options.writeSystemKeys = true;
		break;
	case O::READ_SYSTEM_KEYS:
		requireNoValue(value);
		options.readSystemKeys = true;
		break;
	case O::DEBUG_RETRY_LOGGING:
		options.debugRetryLogging = true;
		break;
	case O::TIMEOUT:
		options.timeoutInSeconds = double(extractIntOption(value, 0, 2147483647)) / 1000.0;
		restartTimeout();
		break;
	case O::RETRY_LIMIT:
		options.retryLimit = int(extractIntOption(value, -1, 2147483647));
		break;
	case O::SNAPSHOT_RYW_ENABLE:
		requireNoValue(value);
		++options.snapshotRywCount;
		break;
	case O::SNAPSHOT_RYW_DISABLE:
		requireNoValue(value);
		--options.snapshotRywCount;
		break;
	case O::USED_DURING_COMMIT_PROTECTION_DISABLE:
		requireNoValue(value);
		options.usedDuringCommitProtectionDisabled = true;
		break;
	case O::SPECIAL_KEY_SPACE_RELAXED:
		requireNoValue(value);
		options.specialKeySpaceRelaxed = true;
		break;
	case O::SPECIAL_KEY_SPACE_ENABLE_WRITES:
		requireNoValue(value);
		options.specialKeySpaceWritesEnabled = true;
		break;
	case O::BYPASS_UNREADABLE:
		requireNoValue(value);
		options.bypassUnreadable = true;
		break;
	default:
		break;
	}
	tr->setOption(option, value);
}

void ReadYourWritesTransaction::replayLastingOptions() {
	// TIMEOUT applies once, last, with the value set last, so the deadline is set after every
	// other persistent option.
	Optional<Optional<Standalone<StringRef>>> timeout;
	for (const OptionEntry& entry : lastingOptions) {
		if (entry.first == O::TIMEOUT)
			timeout = entry.second;
		else
			applyOption(entry.first, asRef(entry.second));
	}
	for (const OptionEntry& entry : lastingSensitiveOptions)
		applyOption(entry.first, asRef(entry.second));
	if (timeout.present() && timeout.get().present()) {
		Optional<StringRef> value = asRef(timeout.get());
		options.timeoutInSeconds = double(extractIntOption(value, 0, 2147483647)) / 1000.0;
		restartTimeout();
		tr->setOption(O::TIMEOUT, value);
	}
}

namespace {

Future<Void> timebomb(double endTime, Promise<Void> signal) {
	while (now() < endTime) {
		const double wake = std::min(endTime + 0.0001, now() + CLIENT_KNOBS->TRANSACTION_TIMEOUT_DELAY_INTERVAL);
		co_await delay(std::max(0.0, wake - now()), TaskPriority::DefaultDelay);
	}
	if (signal.canBeSet()) signal.sendError(transaction_timed_out());
	throw transaction_timed_out();
}

} // namespace

void ReadYourWritesTransaction::restartTimeout() {
	if (options.timeoutInSeconds != 0)
		timeoutFuture = timebomb(startedAt + options.timeoutInSeconds, resetSignal);
	else
		timeoutFuture = Void();
}

// ---- read version

Future<Version> ReadYourWritesTransaction::getReadVersion() {
	if (tr->hasApiVersion(101)) {
		if (Optional<Error> e = resetError(); e.present()) return e.get();
	}
	return RYWImpl::raced(tr->getReadVersion(), resetFuture());
}

Optional<Version> ReadYourWritesTransaction::readVersionIfReady() {
	return tr->readVersionIfReady();
}

void ReadYourWritesTransaction::setReadVersion(Version v) {
	if (guardCommitInFlight()) throw used_during_commit();
	tr->setReadVersion(v);
}

// ---- retries

Future<Void> RYWImpl::onError(ReadYourWritesTransaction* ryw, Error e) {
	Optional<Error> failure;
	try {
		if (!ryw->queuedDebugLines.empty()) ryw->printDebugLines(e);
		if (Optional<Error> signalled = ryw->resetError(); signalled.present()) throw signalled.get();
		const bool limitHit = ryw->options.retryLimit != -1 && ryw->retries >= ryw->options.retryLimit;
		if (ryw->retries < 2147483647) ++ryw->retries;
		if (limitHit) throw e;
		co_await raced(ryw->tr->onError(e), ryw->resetFuture());
		ryw->resetLocalState();
		co_return Void();
	} catch (...) {
		failure = currentError();
	}
	// Every wait above races the signal, which destruction fails first: the transaction is alive.
	if (ryw->resetSignal.canBeSet()) {
		if (ryw->tr->hasApiVersion(610))
			ryw->resetSignal.sendError(transaction_cancelled());
		else
			ryw->resetLocalState();
	}
	if (failure->code() == error_code_broken_promise) throw transaction_cancelled();
	throw failure.get();
}

Future<Void> ReadYourWritesTransaction::onError(const Error& e) {
	return RYWImpl::onError(this, e);
}

// ---- debug lines

void ReadYourWritesTransaction::printDebugLines(Optional<Error> error) {
	const Optional<Version> rv = tr->readVersionIfReady();
	const long long readVersion = rv.present() && !resetSignal.isSet() ? (long long)rv.get() : -1LL;
	std::string status;
	std::string detail;
	if (error.present()) {
		const int code = error->code();
		status = (code == error_code_commit_unknown_result || code == error_code_transaction_timed_out ||
		          code == error_code_operation_cancelled)
		             ? "Maybe committed"
		             : "Not committed";
		detail = std::string(" error=") + error->name();
	} else if (commitBegun) {
		status = "Committed";
		detail = " cv=" + std::to_string(tr->committedVersion());
	} else {
		status = "Not committed";
	}
	for (const std::string& line : queuedDebugLines)
		fprintf(stdout, "%s", debugLineText(status, readVersion, detail, line).c_str());
	queuedDebugLines.clear();
}

std::string debugLineText(const std::string& status, long long readVersion, const std::string& detail,
                          const std::string& line) {
	return "[" + status + " rv=" + std::to_string(readVersion) + detail + "] " + line + "\n";
}
