// Tests of fault-injection sites: switched-off kinds draw nothing, a site is decided once per
// (file, line, kind), forgetting and switching keep the right decisions, and firing draws once.
#include "flow/actor/Buggify.h"

#include "support/RandomStepCount.h"
#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

namespace {

constexpr int general = int(BuggifyKind::General);
constexpr int client = int(BuggifyKind::Client);

// Switches and probabilities are process-wide: each test starts from "off, nothing decided" and
// leaves them so.
struct BuggifyScope {
	BuggifyScope() { restore(); }
	~BuggifyScope() { restore(); }
	static void restore() {
		for (BuggifyKind kind : {BuggifyKind::General, BuggifyKind::Client}) {
			setBuggifyEnabled(false, kind);
			forgetBuggifySites(kind);
			sectionActivatedProbability[int(kind)] = 0.25;
			sectionFiredProbability[int(kind)] = 0.25;
		}
	}
};

constexpr int32_t seed = 4242;

} // namespace

TEST_CASE("/flow/Buggify/switchedOffDrawsNothing") {
	BuggifyScope scope;
	seedDeterministicRandom(seed);
	int fired = 0;
	for (int i = 0; i < 10; ++i)
		fired += BUGGIFY + BUGGIFY_WITH_PROB(1.0) + CLIENT_BUGGIFY + CLIENT_BUGGIFY_WITH_PROB(1.0);
	ASSERT_EQ(fired, 0);
	ASSERT_EQ(buggifySectionActive("a.cpp", 1, BuggifyKind::General), 0);
	ASSERT_EQ(stepsSinceSeed(seed), 0);
	ASSERT(!buggifyKindEnabled(BuggifyKind::General) && !buggifyKindEnabled(BuggifyKind::Client));
	co_return Void();
}

TEST_CASE("/flow/Buggify/decidedOncePerSite") {
	BuggifyScope scope;
	setBuggifyEnabled(true, BuggifyKind::General);
	setBuggifyEnabled(true, BuggifyKind::Client);
	seedDeterministicRandom(seed);

	// Probability 0: decided inactive, one activation draw per site.
	sectionActivatedProbability[general] = 0.0;
	ASSERT_EQ(buggifySectionActive("a.cpp", 10, BuggifyKind::General), 0);
	ASSERT_EQ(stepsSinceSeed(seed), 1);
	// Probability 1: a new site is active (unless its draw is exactly 1.0), another draw.
	sectionActivatedProbability[general] = 1.0;
	ASSERT_EQ(buggifySectionActive("a.cpp", 11, BuggifyKind::General), 1);
	ASSERT_EQ(stepsSinceSeed(seed), 2);

	struct Case {
		const char* file;
		int line;
		BuggifyKind kind;
		int decision;
	};
	const Case decided[] = {
	    {"a.cpp", 10, BuggifyKind::General, 0},
	    {"a.cpp", 11, BuggifyKind::General, 1},
	};
	// Asked again under changed probabilities: the same decisions, no draw.
	sectionActivatedProbability[general] = 0.0;
	for (const Case& c : decided)
		ASSERT_EQ(buggifySectionActive(c.file, c.line, c.kind), c.decision);
	ASSERT_EQ(stepsSinceSeed(seed), 2);

	// The same file and line under the client kind, and a file that only shares a prefix, are
	// sites of their own.
	sectionActivatedProbability[client] = 1.0;
	ASSERT_EQ(buggifySectionActive("a.cpp", 10, BuggifyKind::Client), 1);
	ASSERT_EQ(buggifySectionActive("a.cp", 10, BuggifyKind::General), 0);
	ASSERT_EQ(stepsSinceSeed(seed), 4);

	// Forgetting the client sites redecides only them; switching a kind off and on keeps its sites.
	forgetBuggifySites(BuggifyKind::Client);
	sectionActivatedProbability[client] = 0.0;
	ASSERT_EQ(buggifySectionActive("a.cpp", 10, BuggifyKind::Client), 0);
	ASSERT_EQ(stepsSinceSeed(seed), 5);
	setBuggifyEnabled(false, BuggifyKind::General);
	ASSERT_EQ(buggifySectionActive("a.cpp", 11, BuggifyKind::General), 0);
	setBuggifyEnabled(true, BuggifyKind::General);
	for (const Case& c : decided)
		ASSERT_EQ(buggifySectionActive(c.file, c.line, c.kind), c.decision);
	ASSERT_EQ(stepsSinceSeed(seed), 5);
	co_return Void();
}

TEST_CASE("/flow/Buggify/firing") {
	BuggifyScope scope;
	setBuggifyEnabled(true, BuggifyKind::General);
	sectionActivatedProbability[general] = 1.0;
	seedDeterministicRandom(seed);

	// An active site takes one draw per evaluation (after its one activation draw) and fires
	// on about the fired probability of them.
	const int evaluations = 4000;
	int fired = 0;
	for (int i = 0; i < evaluations; ++i)
		fired += BUGGIFY;
	ASSERT_EQ(stepsSinceSeed(seed), 1 + evaluations);
	ASSERT(fired > evaluations / 5 && fired < evaluations * 3 / 10);

	sectionFiredProbability[general] = 0.0;
	for (int i = 0; i < 100; ++i)
		ASSERT(!BUGGIFY);
	ASSERT_EQ(stepsSinceSeed(seed), 1 + evaluations + 1 + 100);

	// An inactive site takes no firing draw.
	sectionActivatedProbability[general] = 0.0;
	for (int i = 0; i < 100; ++i)
		ASSERT(!BUGGIFY_WITH_PROB(1.0));
	ASSERT_EQ(stepsSinceSeed(seed), 1 + evaluations + 1 + 100 + 1);
	co_return Void();
}
