// Defines the client knobs in table order: defaults, values computed from other knobs, and the
// fault-injection alternatives taken when a collection is initialised with `randomize`.
#include "qvnclient/knobs/ClientKnobs.h"

#include <algorithm>

#include "qvnclient/knobs/KnobInitialization.h"

using namespace knobinit;

namespace {

constexpr const char* siteFile = "qvnclient/ClientKnobs";

// Each knob's own site and each shared decision has a number of its own.
struct ClientKnobSite {
	enum : int {
		MAP_KEY_FLAG,
		SAMPLING_FLAG,
#define QVN_SITE(type, NAME, ...) NAME,
#define QVN_NO_SITE(...)
		QVN_CLIENT_KNOB_TABLE(QVN_SITE, QVN_SITE, QVN_NO_SITE)
#undef QVN_SITE
#undef QVN_NO_SITE
	};
};

bool siteFires(int site) {
	return knobSiteFires(siteFile, site, firedProbability());
}

} // namespace

ClientKnobs::ClientKnobs(bool randomize) {
	initialize(randomize);
}

void ClientKnobs::initialize(bool randomize) {
#define QVN_DEFINE(type, NAME, dflt) defineKnob(NAME, #NAME, type(dflt), KnobAtomicity::Atomic);
#define QVN_DEFINE_ALT(type, NAME, dflt, alternative)                                                                  \
	QVN_DEFINE(type, NAME, dflt)                                                                                       \
	if (randomize && siteFires(ClientKnobSite::NAME)) NAME = alternative;
#define QVN_STEP(...) __VA_ARGS__;
	QVN_CLIENT_KNOB_TABLE(QVN_DEFINE, QVN_DEFINE_ALT, QVN_STEP)
#undef QVN_DEFINE
#undef QVN_DEFINE_ALT
#undef QVN_STEP
}

// One site tested twice: first with the usual probability, then with 0.75.
void ClientKnobs::randomizeInitMidShardBytes(bool randomize) {
	if (!randomize) return;
	if (siteFires(ClientKnobSite::INIT_MID_SHARD_BYTES))
		INIT_MID_SHARD_BYTES = 40000;
	else if (knobSiteFires(siteFile, ClientKnobSite::INIT_MID_SHARD_BYTES, 0.75))
		INIT_MID_SHARD_BYTES = 200000;
}

// Both map-key limits change together or not at all.
void ClientKnobs::decideMapKeyFlag(bool randomize) {
	mapKeyFlag = randomize && siteFires(ClientKnobSite::MAP_KEY_FLAG);
}

void ClientKnobs::randomizeClientSampling(bool randomize) {
	if (randomize && siteFires(ClientKnobSite::SAMPLING_FLAG)) {
		CSI_SAMPLING_PROBABILITY = random01() / 10.0;
		CSI_SIZE_LIMIT = randomInt(1048576, 104857600);
	}
}

KnobCatalogue ClientKnobs::catalogue() {
#define QVN_ENTRY(type, NAME, dflt, ...) KnobCatalogueEntry{#NAME, knobKindOf<type>(), true, #dflt},
#define QVN_NO_ENTRY(...)
	static constexpr KnobCatalogueEntry entries[] = {QVN_CLIENT_KNOB_TABLE(QVN_ENTRY, QVN_ENTRY, QVN_NO_ENTRY)};
#undef QVN_ENTRY
#undef QVN_NO_ENTRY
	return entries;
}
