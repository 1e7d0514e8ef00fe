// Draws, fault-injection sites and guarded arithmetic for the knob tables.
#include "qvnclient/knobs/KnobInitialization.h"

#include "flow/actor/Buggify.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/Trace.h"

namespace knobinit {

double random01() {
	return deterministicRandom()->uniform01();
}

int randomInt(int min, int maxPlusOne) {
	return deterministicRandom()->uniformInt(min, maxPlusOne);
}

int64_t randomInt64(int64_t min, int64_t maxPlusOne) {
	return deterministicRandom()->uniformInt64(min, maxPlusOne);
}

uint32_t logUniformDraw(uint32_t min, uint32_t maxPlusOne) {
	return deterministicRandom()->skewedUInt32(min, maxPlusOne);
}

double firedProbability() {
	return sectionFiredProbability[int(BuggifyKind::General)];
}

bool knobSiteFires(const char* file, int line, double probability) {
	return buggifySectionActive(file, line, BuggifyKind::General) && random01() < probability;
}

int64_t quotientOr(int64_t numerator, int64_t divisor, int64_t fallback, const char* knob) {
	if (divisor == 0 || (divisor == -1 && numerator == std::numeric_limits<int64_t>::min())) {
		TraceEvent(SevWarnAlways, "KnobDivisorInvalid").detail("Knob", knob).detail("Divisor", divisor);
		return fallback;
	}
	return numerator / divisor;
}

} // namespace knobinit
