// The server knob table: every server knob, one row each, in definition order. The order is also the
// order of fault-injection decisions and random draws, so rows are never reordered. ServerKnobs.h
// expands it into the fields, ServerKnobs.cpp into `initialize` and the catalogue.
//
// Row forms:
//   KNOB(type, NAME, default)                   an atomic knob without a fault-injection site
//   KNOB_ALT(type, NAME, default, alternative)  the knob's own site stores `alternative` when it fires
//   KNOB_SIM(type, NAME, default, simulated)    `simulated` is stored after the define step in simulation
//   KNOB_NOT_ATOMIC(type, NAME, default)        a knob registered as not atomic
//   KNOB_STEP(statement)                        a shared decision or a store that follows a define step
// Defaults and stored values are expressions evaluated inside `ServerKnobs::initialize`: they read
// the knobs defined before them, `isSimulated`, the shared flags and the helpers of ServerKnobs.cpp.
#pragma once

#include "qvnclient/knobs/ServerKnobChosenDefaults.h"
#include "qvnclient/knobs/ServerKnobTableBlobAndEncryption.h"
#include "qvnclient/knobs/ServerKnobTableDataDistribution.h"
#include "qvnclient/knobs/ServerKnobTableLogs.h"
#include "qvnclient/knobs/ServerKnobTableRatekeeper.h"
#include "qvnclient/knobs/ServerKnobTableRoles.h"
#include "qvnclient/knobs/ServerKnobTableStorageEngines.h"
#include "qvnclient/knobs/ServerKnobTableStorageServer.h"

#define QVN_SERVER_KNOB_TABLE(KNOB, KNOB_ALT, KNOB_SIM, KNOB_NOT_ATOMIC, KNOB_STEP)                                    \
	QVN_SERVER_KNOBS_LOGS(KNOB, KNOB_ALT, KNOB_SIM, KNOB_NOT_ATOMIC, KNOB_STEP)                                        \
	QVN_SERVER_KNOBS_DATA_DISTRIBUTION(KNOB, KNOB_ALT, KNOB_SIM, KNOB_NOT_ATOMIC, KNOB_STEP)                           \
	QVN_SERVER_KNOBS_STORAGE_ENGINES(KNOB, KNOB_ALT, KNOB_SIM, KNOB_NOT_ATOMIC, KNOB_STEP)                             \
	QVN_SERVER_KNOBS_ROLES(KNOB, KNOB_ALT, KNOB_SIM, KNOB_NOT_ATOMIC, KNOB_STEP)                                       \
	QVN_SERVER_KNOBS_RATEKEEPER(KNOB, KNOB_ALT, KNOB_SIM, KNOB_NOT_ATOMIC, KNOB_STEP)                                  \
	QVN_SERVER_KNOBS_STORAGE_SERVER(KNOB, KNOB_ALT, KNOB_SIM, KNOB_NOT_ATOMIC, KNOB_STEP)                              \
	QVN_SERVER_KNOBS_BLOB_AND_ENCRYPTION(KNOB, KNOB_ALT, KNOB_SIM, KNOB_NOT_ATOMIC, KNOB_STEP)
