// The client's knob set: one public field per knob of ClientKnobTable.h, registered by its
// lower-case name in the KnobSet base. Read through CLIENT_KNOBS (KnobCollections.h).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "flow/knobs/Knobs.h"
#include "qvnclient/knobs/ClientKnobTable.h"
#include "qvnclient/knobs/KnobCatalogue.h"

class ClientKnobs : public KnobSet {
public:
#define QVN_FIELD(type, NAME, ...) type NAME{};
#define QVN_NO_FIELD(...)
	QVN_CLIENT_KNOB_TABLE(QVN_FIELD, QVN_FIELD, QVN_NO_FIELD)
#undef QVN_FIELD
#undef QVN_NO_FIELD

	explicit ClientKnobs(bool randomize);

	// Defines every knob in table order. Explicitly set knobs keep their values; computed
	// defaults read the values in force; with `randomize`, fired sites store their alternatives.
	void initialize(bool randomize);

	// Every knob in definition order, with its type, atomic flag and default expression.
	static KnobCatalogue catalogue();

private:
	void randomizeInitMidShardBytes(bool randomize);
	void decideMapKeyFlag(bool randomize);
	void randomizeClientSampling(bool randomize);

	bool mapKeyFlag = false;
};
