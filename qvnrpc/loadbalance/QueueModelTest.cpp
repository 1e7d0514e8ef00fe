// The queue model's books by example: first use of an endpoint, penalties, latencies, the
// future-version back-off on a timeline, holders, and renewing the background set.
#include "qvnrpc/loadbalance/QueueModel.h"

#include <cmath>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/UnitTest.h"
#include "flow/knobs/FlowKnobs.h"

namespace {

bool near(double a, double b) {
	return std::abs(a - b) < 1e-9;
}

struct DropFlag {
	bool* dropped;
	~DropFlag() { *dropped = true; }
};

Future<Void> holdUntilCancelled(bool* dropped) {
	DropFlag flag{dropped};
	Future<Void> never = Never();
	co_await never;
}

} // namespace

TEST_CASE("/qvnrpc/loadbalance/QueueModel/books") {
	QueueModel model;
	const QueueMeasurement& fresh = model.getMeasurement(7);
	ASSERT(fresh.latency == 0.001 && fresh.penalty == 1.0 && fresh.versionBackoff == 1.0);
	ASSERT(!model.getTssData(8).present());

	ASSERT_EQ(model.addRequestAt(7, 10.0), 1.0);
	ASSERT_EQ(model.getMeasurement(7).outstanding.getTotal(), 1.0);
	// A penalty of -1 (or 0) leaves the penalty; a positive one replaces it for later requests.
	model.endRequestAt(7, 0.002, -1.0, 1.0, true, false, 10.0);
	ASSERT_EQ(model.getMeasurement(7).penalty, 1.0);
	model.endRequestAt(7, 0.002, 0.0, 0.0, true, false, 10.0);
	ASSERT_EQ(model.getMeasurement(7).penalty, 1.0);
	model.endRequestAt(7, 0.002, 2.5, 0.0, true, false, 10.0);
	ASSERT_EQ(model.addRequestAt(7, 10.0), 2.5);
	ASSERT_EQ(model.getMeasurement(7).outstanding.getTotal(), 2.5);

	// Latencies: not clean keeps the larger, clean replaces even with a smaller one.
	struct Step {
		double latency;
		bool clean;
		double recorded;
	};
	for (const Step& s : std::vector<Step>{{0.5, false, 0.5}, {0.1, false, 0.5}, {0.1, true, 0.1}}) {
		model.endRequestAt(9, s.latency, -1.0, 0.0, s.clean, false, 10.0);
		ASSERT_EQ(model.getMeasurement(9).latency, s.recorded);
	}

	// The smoothed estimate follows the total with the e-folding time.
	ExpSmoother smoother(2.0);
	smoother.addDelta(1.0, 100.0);
	ASSERT_EQ(smoother.smoothTotal(100.0), 0.0);
	ASSERT(near(smoother.smoothTotal(102.0), 1.0 - std::exp(-1.0)));
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/QueueModel/futureVersionBackoff") {
	QueueModel model;
	const double t = 1000.0;
	struct Answer {
		double at;
		bool futureVersion, clean;
		double backoff, unavailableUntil;
	};
	const std::vector<Answer> timeline = {
	    {t, true, true, 2.0, t + 2.0},           {t + 1.0, true, true, 2.0, t + 3.0},
	    {t + 2.5, true, false, 4.0, t + 6.5},    {t + 7.0, true, true, 8.0, t + 15.0},
	    {t + 16.0, true, true, 8.0, t + 24.0},   // never above the cap
	    {t + 30.0, false, false, 8.0, t + 24.0}, // neither clean nor future version: kept
	    {t + 31.0, false, true, 1.0, t + 24.0},  // a clean answer resets the back-off
	    {t + 32.0, true, true, 2.0, t + 34.0},
	};
	for (const Answer& a : timeline) {
		model.endRequestAt(3, 0.01, -1.0, 0.0, a.clean, a.futureVersion, a.at);
		ASSERT_EQ(model.getMeasurement(3).versionBackoff, a.backoff);
		ASSERT_EQ(model.getMeasurement(3).unavailableUntil, a.unavailableUntil);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/QueueModel/holders") {
	QueueModel model;
	model.endRequestAt(5, 0.0, 3.0, 0.0, true, false, now());
	{
		// Dropped unreleased: only its delta comes back off.
		Reference<ModelHolder> holder = makeReference<ModelHolder>(&model, 5);
		ASSERT_EQ(holder->delta, 3.0);
		ASSERT_EQ(model.getMeasurement(5).outstanding.getTotal(), 3.0);
	}
	ASSERT_EQ(model.getMeasurement(5).outstanding.getTotal(), 0.0);
	ASSERT(model.getMeasurement(5).latency == 0.0 && model.getMeasurement(5).penalty == 3.0);

	// Released once: the outcome is booked, a second release and the drop do nothing more.
	Reference<ModelHolder> holder = makeReference<ModelHolder>(&model, 5);
	holder->release(true, false, 1.5);
	holder->release(true, false, 9.0);
	holder = Reference<ModelHolder>();
	ASSERT_EQ(model.getMeasurement(5).penalty, 1.5);
	ASSERT_EQ(model.getMeasurement(5).outstanding.getTotal(), 0.0);

	// Without a model a holder does nothing at all.
	Reference<ModelHolder> idle = makeReference<ModelHolder>(nullptr, 5);
	idle->release(true, true, 4.0);
	co_return Void();
}

TEST_CASE("/qvnrpc/loadbalance/QueueModel/laggingRenewal") {
	QueueModel model;
	bool first = false, second = false;
	model.addLaggingActor(holdUntilCancelled(&first));
	co_await yield();
	ASSERT_EQ(model.laggingCount, 1);
	// Within the bound nothing changes.
	model.renewLaggingActorsIfNeeded();
	ASSERT(!first && model.laggingCount == 1);
	model.laggingCount = int(FLOW_KNOBS->MAX_LAGGING_REQUESTS_OUTSTANDING) + 1;
	model.renewLaggingActorsIfNeeded();
	ASSERT(first && model.laggingCount == 0);

	// A set that ended (a member failed) is replaced too.
	model.addLaggingActor(Future<Void>(timed_out()));
	co_await yield();
	ASSERT(model.laggingActors.isReady());
	model.addLaggingActor(holdUntilCancelled(&second));
	model.renewLaggingActorsIfNeeded();
	ASSERT(!model.laggingActors.isReady());
	model.addLaggingActor(holdUntilCancelled(&second));
	co_await yield();
	ASSERT_EQ(model.laggingCount, 1);
	co_return Void();
}
