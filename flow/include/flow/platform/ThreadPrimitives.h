// SpinLock and OneShotEvent: the two small synchronisation pieces of the thread-safe futures.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "flow/actor/Assert.h"

// Held only for a few instructions, so waiting spins with the processor's pause hint.
class SpinLock {
public:
	SpinLock() = default;
	SpinLock(const SpinLock&) = delete;
	SpinLock& operator=(const SpinLock&) = delete;
	~SpinLock() {
		ASSERT_ABORT(!isLocked.test_and_set(std::memory_order_acquire));
		isLocked.clear();
	}

	void enter() {
		while (isLocked.test_and_set(std::memory_order_acquire))
			pause();
	}
	void leave() { isLocked.clear(std::memory_order_release); }

private:
	static void pause() {
#if defined(__x86_64__) || defined(__i386__)
		__builtin_ia32_pause();
#elif defined(__aarch64__)
		asm volatile("yield");
#endif
	}

	std::atomic_flag isLocked = ATOMIC_FLAG_INIT;
};

// One thread blocks until another sets it; set may come before or after block. The setter
// notifies while holding the mutex, so the blocked side (which may destroy the event as soon as
// it returns) cannot return while set is still touching it.
class OneShotEvent {
public:
	void set() {
		std::lock_guard<std::mutex> guard(mutex);
		isSet = true;
		cv.notify_all();
	}
	void block() {
		std::unique_lock<std::mutex> guard(mutex);
		cv.wait(guard, [this] { return isSet; });
	}

private:
	std::mutex mutex;
	std::condition_variable cv;
	bool isSet = false;
};
