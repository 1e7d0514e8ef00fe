// Defines the server knobs in table order: defaults, computed values, simulation values and the
// fault-injection alternatives with their shared decisions, then adjusts two client knobs.
#include "qvnclient/knobs/ServerKnobs.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <iterator>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "qvnclient/knobs/ClientKnobs.h"
#include "qvnclient/knobs/KnobInitialization.h"

using namespace knobinit;

namespace {

constexpr const char* siteFile = "qvnclient/ServerKnobs";

// Each knob's own site and each shared decision has a number of its own.
struct ServerKnobSite {
	enum : int {
		SHORT_READ_WINDOW_FLAG,
		SMALL_SHARD_FLAG,
		MEDIUM_SHARD_FLAG,
		LOW_BANDWIDTH_FLAG,
		SLOW_POLLING_FLAG,
		SHORT_RECOVERY_FLAG,
		SMALL_SAMPLE_FLAG,
		LONG_REBOOT_FLAG,
		SLOW_SMOOTHING_FLAG,
		SMALL_STORAGE_TARGET_FLAG,
		SMALL_LOG_TARGET_FLAG,
		SHORT_BLOB_LAG_FLAG,
		MEDIUM_GRANULE_FLAG,
#define QVN_SITE(type, NAME, ...) NAME,
#define QVN_NO_SITE(...)
		QVN_SERVER_KNOB_TABLE(QVN_SITE, QVN_SITE, QVN_SITE, QVN_SITE, QVN_NO_SITE)
#undef QVN_SITE
#undef QVN_NO_SITE
	};
};

} // namespace

ServerKnobs::ServerKnobs(bool randomize, ClientKnobs* clientKnobs, bool isSimulated) {
	initialize(randomize, clientKnobs, isSimulated);
}

void ServerKnobs::initialize(bool randomize, ClientKnobs* clientKnobs, bool isSimulated) {
	randomizing = randomize;
	shortReadWindow = smallShard = mediumShard = lowBandwidth = slowPolling = shortRecovery = false;
	resolverPrivateMutations = smallSample = longReboot = slowSmoothing = false;
	smallStorageTarget = smallLogTarget = shortBlobLag = mediumGranule = false;
	compactClearRangeDraw = 0.0;

#define QVN_DEFINE(type, NAME, dflt) defineKnob(NAME, #NAME, type(dflt), KnobAtomicity::Atomic);
#define QVN_DEFINE_NOT_ATOMIC(type, NAME, dflt) defineKnob(NAME, #NAME, type(dflt), KnobAtomicity::NonAtomic);
#define QVN_DEFINE_ALT(type, NAME, dflt, alternative)                                                                  \
	QVN_DEFINE(type, NAME, dflt)                                                                                       \
	if (fires(ServerKnobSite::NAME)) NAME = alternative;
#define QVN_DEFINE_SIM(type, NAME, dflt, simulated)                                                                    \
	QVN_DEFINE(type, NAME, dflt)                                                                                       \
	if (isSimulated) NAME = simulated;
#define QVN_STEP(...) __VA_ARGS__;
	QVN_SERVER_KNOB_TABLE(QVN_DEFINE, QVN_DEFINE_ALT, QVN_DEFINE_SIM, QVN_DEFINE_NOT_ATOMIC, QVN_STEP)
#undef QVN_DEFINE
#undef QVN_DEFINE_NOT_ATOMIC
#undef QVN_DEFINE_ALT
#undef QVN_DEFINE_SIM
#undef QVN_STEP

	if (clientKnobs) adjustClientKnobs(*clientKnobs);
}

bool ServerKnobs::fires(int site) const {
	return fires(site, firedProbability());
}

bool ServerKnobs::fires(int site, double probability) const {
	return randomizing && knobSiteFires(siteFile, site, probability);
}

// Its own site first; otherwise the short read window; otherwise the same site once more.
void ServerKnobs::randomizeReadTransactionLife() {
	if (!randomizing) return;
	if (fires(ServerKnobSite::MAX_READ_TRANSACTION_LIFE_VERSIONS))
		MAX_READ_TRANSACTION_LIFE_VERSIONS = VERSIONS_PER_SECOND;
	else if (shortReadWindow)
		MAX_READ_TRANSACTION_LIFE_VERSIONS = std::max(1, truncate<int>(0.1 * VERSIONS_PER_SECOND));
	else if (fires(ServerKnobSite::MAX_READ_TRANSACTION_LIFE_VERSIONS))
		MAX_READ_TRANSACTION_LIFE_VERSIONS = wrapMul(10, VERSIONS_PER_SECOND);
}

// A commit batch spans at most half of either transaction lifetime.
void ServerKnobs::capCommitBatchInterval() {
	double twiceVersionsPerSecond = double(wrapMul(2, VERSIONS_PER_SECOND));
	MAX_COMMIT_BATCH_INTERVAL =
	    std::min({MAX_COMMIT_BATCH_INTERVAL, MAX_READ_TRANSACTION_LIFE_VERSIONS / twiceVersionsPerSecond,
	              MAX_WRITE_TRANSACTION_LIFE_VERSIONS / twiceVersionsPerSecond});
}

void ServerKnobs::checkPivotRatios() const {
	assertComparison("AVAILABLE_SPACE_PIVOT_RATIO + CPU_PIVOT_RATIO", AVAILABLE_SPACE_PIVOT_RATIO + CPU_PIVOT_RATIO,
	                 ">", "1.0", 1.0, std::greater<>{}, __FILE__, __LINE__);
}

// The medium-shard flag is set when its site does not fire, so simulation mostly runs with it.
void ServerKnobs::decideShardSizeFlags(bool isSimulated) {
	smallShard = fires(ServerKnobSite::SMALL_SHARD_FLAG);
	mediumShard = randomizing && !smallShard && isSimulated && !fires(ServerKnobSite::MEDIUM_SHARD_FLAG);
}

// One site moves both lags; the allowed lag stays below the failure lag.
void ServerKnobs::randomizeVersionLagPair() {
	if (fires(ServerKnobSite::DD_SS_FAILURE_VERSIONLAG)) {
		DD_SS_FAILURE_VERSIONLAG = randomInt(15000000, 500000000);
		DD_SS_ALLOWED_VERSIONLAG = truncate<int64_t>(0.75 * DD_SS_FAILURE_VERSIONLAG);
	}
}

void ServerKnobs::randomizeWriteWindow() {
	if (fires(ServerKnobSite::SQLITE_WRITE_WINDOW_LIMIT)) {
		SQLITE_WRITE_WINDOW_SECONDS = random01() + 0.01;
		int pagesPerSecond = randomInt(1000, 5000);
		SQLITE_WRITE_WINDOW_LIMIT = truncate<int>(pagesPerSecond * SQLITE_WRITE_WINDOW_SECONDS);
	}
}

void ServerKnobs::randomizeCommitBatchBytes() {
	if (fires(ServerKnobSite::COMMIT_TRANSACTION_BATCH_BYTES_MAX)) {
		COMMIT_TRANSACTION_BATCH_BYTES_MIN = 1000000;
		COMMIT_TRANSACTION_BATCH_BYTES_MAX = 1000000;
	}
}

// The shorter transaction lifetime in seconds, counting five versions-per-second as one second.
double ServerKnobs::shortestTransactionLifeSeconds() const {
	return double(std::min(MAX_READ_TRANSACTION_LIFE_VERSIONS, MAX_WRITE_TRANSACTION_LIFE_VERSIONS)) /
	       (5.0 * VERSIONS_PER_SECOND);
}

// A draw from 1 to `count`; a count set below 1 draws as 1.
int ServerKnobs::randomCountUpTo(int count) const {
	int upper = std::max(count, 1);
	return upper == std::numeric_limits<int>::max() ? randomInt(1, upper) : randomInt(1, upper + 1);
}

// The supported compression filters; only the no-compression filter is built in.
std::string ServerKnobs::drawCompressionFilterName() const {
	static constexpr const char* supportedFilters[] = {"NONE"};
	return supportedFilters[randomInt(0, int(std::size(supportedFilters)))];
}

void ServerKnobs::decideMediumGranuleFlag() {
	mediumGranule = mediumShard || fires(ServerKnobSite::MEDIUM_GRANULE_FLAG);
}

void ServerKnobs::shrinkSnapshotFileTarget() {
	if (smallShard)
		BG_SNAPSHOT_FILE_TARGET_BYTES = 50000 * randomInt(1, 4);
	else if (mediumGranule)
		BG_SNAPSHOT_FILE_TARGET_BYTES = 50000 * randomInt(1, 20);
}

void ServerKnobs::adjustClientKnobs(ClientKnobs& clientKnobs) const {
	double shortestLife = double(std::min(MAX_READ_TRANSACTION_LIFE_VERSIONS, MAX_WRITE_TRANSACTION_LIFE_VERSIONS));
	clientKnobs.IS_ACCEPTABLE_DELAY = clientKnobs.IS_ACCEPTABLE_DELAY * shortestLife / (5.0 * VERSIONS_PER_SECOND);
	clientKnobs.INIT_MID_SHARD_BYTES = MIN_SHARD_BYTES;
}

KnobCatalogue ServerKnobs::catalogue() {
#define QVN_ENTRY(type, NAME, dflt, ...) KnobCatalogueEntry{#NAME, knobKindOf<type>(), true, #dflt},
#define QVN_ENTRY_NOT_ATOMIC(type, NAME, dflt) KnobCatalogueEntry{#NAME, knobKindOf<type>(), false, #dflt},
#define QVN_NO_ENTRY(...)
	static constexpr KnobCatalogueEntry entries[] = {
	    QVN_SERVER_KNOB_TABLE(QVN_ENTRY, QVN_ENTRY, QVN_ENTRY, QVN_ENTRY_NOT_ATOMIC, QVN_NO_ENTRY)};
#undef QVN_ENTRY
#undef QVN_ENTRY_NOT_ATOMIC
#undef QVN_NO_ENTRY
	return entries;
}
