// The server knob set: one public field per knob of ServerKnobTable.h, registered by its lower-case
// name in the KnobSet base. It lives in the server and test knob collections, where it can be
// parsed, set and queried by name; nothing in these tools reads its fields.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "flow/knobs/Knobs.h"
#include "qvnclient/knobs/KnobCatalogue.h"
#include "qvnclient/knobs/ServerKnobTable.h"

class ClientKnobs;

class ServerKnobs : public KnobSet {
public:
#define QVN_FIELD(type, NAME, ...) type NAME{};
#define QVN_NO_FIELD(...)
	QVN_SERVER_KNOB_TABLE(QVN_FIELD, QVN_FIELD, QVN_FIELD, QVN_FIELD, QVN_NO_FIELD)
#undef QVN_FIELD
#undef QVN_NO_FIELD

	ServerKnobs(bool randomize, ClientKnobs* clientKnobs, bool isSimulated);

	// Defines every knob in table order, then adjusts two knobs of `clientKnobs` (may be null).
	// Throws internal_error when the pivot ratios do not add up to more than 1.0.
	void initialize(bool randomize, ClientKnobs* clientKnobs, bool isSimulated);

	static KnobCatalogue catalogue();

private:
	bool fires(int site) const;
	bool fires(int site, double probability) const;

	void randomizeReadTransactionLife();
	void capCommitBatchInterval();
	void checkPivotRatios() const;
	void decideShardSizeFlags(bool isSimulated);
	void randomizeVersionLagPair();
	void randomizeWriteWindow();
	void randomizeCommitBatchBytes();
	double shortestTransactionLifeSeconds() const;
	int randomCountUpTo(int count) const;
	std::string drawCompressionFilterName() const;
	void decideMediumGranuleFlag();
	void shrinkSnapshotFileTarget();
	void adjustClientKnobs(ClientKnobs& clientKnobs) const;

	// Decisions shared by several knobs; they hold only while `initialize` runs.
	bool randomizing = false;
	bool shortReadWindow = false;
	bool smallShard = false;
	bool mediumShard = false;
	bool lowBandwidth = false;
	bool slowPolling = false;
	bool shortRecovery = false;
	bool resolverPrivateMutations = false;
	bool smallSample = false;
	bool longReboot = false;
	bool slowSmoothing = false;
	bool smallStorageTarget = false;
	bool smallLogTarget = false;
	bool shortBlobLag = false;
	bool mediumGranule = false;
	double compactClearRangeDraw = 0.0;
};
