// Fault-injection sites. A site is a check in ordinary code, written as BUGGIFY (or one of its
// forms), that sometimes takes an unusual path so that rare paths get exercised in simulation.
// Whether a site takes part at all is decided once per process, at its first evaluation while its
// kind is switched on; an active site then fires on each evaluation with a second probability.
// Both draws come from deterministicRandom(), so a seed replays the same faults.
#pragma once

#include <cstdint>

#include "flow/actor/DeterministicRandom.h"

// General sites, and the client library's own sites, are switched and tuned separately.
enum class BuggifyKind : uint8_t { General = 0, Client = 1 };

// Indexed by kind; process-wide, read and written directly by the code that tunes them.
extern double sectionActivatedProbability[2]; // 0.25 each at start
extern double sectionFiredProbability[2];     // 0.25 each at start

// 1 when the site is active, 0 when not or when its kind is switched off (then nothing is drawn
// or recorded). The first evaluation of a site while its kind is on takes one draw and records
// the decision as a "BuggifySection" trace line.
int buggifySectionActive(const char* file, int line, BuggifyKind kind);
bool buggifyKindEnabled(BuggifyKind kind);
// Decided sites are kept while a kind is switched off and apply again when it is switched on.
void setBuggifyEnabled(bool enabled, BuggifyKind kind);
// Every site of the kind is decided afresh at its next evaluation.
void forgetBuggifySites(BuggifyKind kind);

// An active site fires when one uniform01 draw falls below the probability; an inactive one
// takes no draw.
#define BUGGIFY_KIND_WITH_PROB(kind, probability)                                                                      \
	(buggifySectionActive(__FILE__, __LINE__, (kind)) && deterministicRandom()->uniform01() < (probability))

#define BUGGIFY_WITH_PROB(probability) BUGGIFY_KIND_WITH_PROB(BuggifyKind::General, (probability))
#define BUGGIFY BUGGIFY_WITH_PROB(sectionFiredProbability[int(BuggifyKind::General)])
#define CLIENT_BUGGIFY_WITH_PROB(probability) BUGGIFY_KIND_WITH_PROB(BuggifyKind::Client, (probability))
#define CLIENT_BUGGIFY CLIENT_BUGGIFY_WITH_PROB(sectionFiredProbability[int(BuggifyKind::Client)])
