// Test fixture: switches general fault injection on with given activation and firing probabilities
// and a fresh random seed, and restores the previous switches when it goes away. Sites decided while
// it is alive are forgotten on both ends, so tests do not see each other's decisions.
#pragma once

#include <cstdint>

#include "flow/actor/Buggify.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/util/NonCopyable.h"

class FaultInjectionForTest : NonCopyable {
public:
	FaultInjectionForTest(double activatedProbability, double firedProbability, int32_t seed)
	    : wasEnabled(buggifyKindEnabled(BuggifyKind::General)),
	      savedActivated(sectionActivatedProbability[general]),
	      savedFired(sectionFiredProbability[general]) {
		forgetBuggifySites(BuggifyKind::General);
		sectionActivatedProbability[general] = activatedProbability;
		sectionFiredProbability[general] = firedProbability;
		setBuggifyEnabled(true, BuggifyKind::General);
		seedDeterministicRandom(seed);
	}
	~FaultInjectionForTest() {
		forgetBuggifySites(BuggifyKind::General);
		sectionActivatedProbability[general] = savedActivated;
		sectionFiredProbability[general] = savedFired;
		setBuggifyEnabled(wasEnabled, BuggifyKind::General);
	}

private:
	static constexpr int general = int(BuggifyKind::General);
	bool wasEnabled;
	double savedActivated;
	double savedFired;
};
