// FlowLock: a counting lock whose units are taken by waiting, admitted strictly in arrival
// order; BoundedFlowLock: numbered permits that may run ahead of the oldest outstanding ones only
// by a bounded distance. Network thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/Future.h"
#include "flow/util/IndexedSet.h"
#include "flow/net/Network.h"
#include "flow/util/NonCopyable.h"
#include "flow/actor/Notified.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"

class FlowLock : NonCopyable, public ThreadUnsafeReferenceCounted<FlowLock> {
public:
	// Gives `remaining` units back when destroyed. Share it (std::shared_ptr) where several
	// owners hold the units, so that they return with the last one.
	struct Releaser : NonCopyable {
		FlowLock* lock = nullptr;
		int remaining = 0;

		Releaser() = default;
		Releaser(FlowLock& lock, int64_t amount = 1) : lock(&lock), remaining(int(amount)) {}
		Releaser(Releaser&& r) noexcept : lock(r.lock), remaining(std::exchange(r.remaining, 0)) {}
		Releaser& operator=(Releaser&& r) noexcept {
			if (remaining) lock->release(remaining);
			lock = r.lock;
			remaining = std::exchange(r.remaining, 0);
			return *this;
		}
		~Releaser() {
			if (remaining) lock->release(remaining);
		}

		// Gives back `amount` units now (all that remain when negative or too many).
		void release(int amount = -1) {
			if (amount < 0 || amount > remaining) amount = remaining;
			lock->release(amount);
			remaining -= amount;
		}
	};

	FlowLock() : permits(1) {}
	explicit FlowLock(int64_t permits) : permits(permits) {}

	// Admitted at once when the units fit (or the lock is idle), even while others wait; the
	// future is then ready after a yield. A request larger than the permits waits for an idle lock.
	Future<Void> take(TaskPriority taskID = TaskPriority::DefaultYield, int64_t amount = 1) {
		if (active == 0 || active + amount <= permits) {
			active += amount;
			return safeYield(this, taskID, amount);
		}
		return takeWhenAdmitted(this, taskID, amount);
	}

	void release(int64_t amount = 1) {
		ASSERT((active > 0 || amount == 0) && active - amount >= 0);
		active -= amount;
		while (!takers.empty()) {
			if (active != 0 && active + takers.front().amount > permits) break;
			Promise<Void> admitted = std::move(takers.front().admitted);
			active += takers.front().amount;
			takers.pop_front();
			admitted.send(Void());
		}
	}

	// Releases `amount` units once `signal` is ready; if it fails, the units stay taken.
	Future<Void> releaseWhen(Future<Void> signal, int amount) {
		return releaseWhenReady(this, std::move(signal), amount);
	}

	int64_t available() const { return permits - active; }
	int64_t activePermits() const { return active; }
	int waiters() const { return int(takers.size()); }

private:
	struct Taker {
		Promise<Void> admitted;
		int64_t amount;
	};

	static Future<Void> safeYield(FlowLock* lock, TaskPriority taskID, int64_t amount);
	static Future<Void> takeWhenAdmitted(FlowLock* lock, TaskPriority taskID, int64_t amount);
	static Future<Void> releaseWhenReady(FlowLock* lock, Future<Void> signal, int64_t amount);

	std::list<Taker> takers;
	const int64_t permits;
	int64_t active = 0;
	Promise<Void> brokenOnDestruct; // never sent: destroying the lock breaks it
};

class BoundedFlowLock : NonCopyable, public ThreadUnsafeReferenceCounted<BoundedFlowLock> {
public:
	// Releases its permit when destroyed; 0 means none.
	struct Releaser : NonCopyable {
		BoundedFlowLock* lock = nullptr;
		int64_t permitNumber = 0;

		Releaser() = default;
		Releaser(BoundedFlowLock* lock, int64_t permitNumber) : lock(lock), permitNumber(permitNumber) {}
		Releaser(Releaser&& r) noexcept : lock(r.lock), permitNumber(std::exchange(r.permitNumber, 0)) {}
		Releaser& operator=(Releaser&& r) noexcept {
			if (permitNumber) lock->release(permitNumber);
			lock = r.lock;
			permitNumber = std::exchange(r.permitNumber, 0);
			return *this;
		}
		~Releaser() {
			if (permitNumber) lock->release(permitNumber);
		}
	};

	BoundedFlowLock(int64_t windowCount, int64_t windowLead) : windowCount(windowCount), windowLead(windowLead) {}

	// The next permit number, granted once it is at most windowLead ahead of the
	// windowCount-th oldest outstanding permit.
	Future<int64_t> take() { return takePermit(this, ++lastPermit); }
	void release(int64_t permitNumber) {
		outstanding.erase(outstanding.find(permitNumber));
		updateWindow();
	}

private:
	static Future<int64_t> takePermit(BoundedFlowLock* lock, int64_t permit);

	void updateWindow() {
		if (outstanding.getTotal() >= windowCount)
			windowStart.set(*outstanding.index(windowCount - 1));
		else
			windowStart.set(lastPermit);
	}

	IndexedSet<int64_t, int64_t> outstanding;
	Notified<int64_t> windowStart;
	int64_t lastPermit = 0;
	int64_t windowCount;
	int64_t windowLead;
};
