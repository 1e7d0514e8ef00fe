// LazySingleton<T>: a process-wide object built on first use and destroyed at exit. The first
// use after its destruction fails with "Dead reference detected"; a use after that builds anew.
#pragma once

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>

template <class T>
class LazySingleton {
public:
	static T& instance() {
		if (T* held = pointer.load(std::memory_order_acquire)) return *held;
		std::lock_guard<std::mutex> lock(mutex);
		if (T* held = pointer.load(std::memory_order_relaxed)) return *held;
		if (destroyed) {
			destroyed = false;
			throw std::logic_error("Dead reference detected");
		}
		T* created = new (storage) T();
		pointer.store(created, std::memory_order_release);
		std::atexit(destroy);
		return *created;
	}

	// The instance if it exists now, without creating it.
	static T* existing() { return pointer.load(std::memory_order_acquire); }

	// The at-exit destroyer. The instance stays reachable while its destructor runs.
	static void destroy() {
		T* held;
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (destroyed) return;
			held = pointer.load();
		}
		if (held) held->~T();
		std::lock_guard<std::mutex> lock(mutex);
		pointer.store(nullptr);
		destroyed = true;
	}

private:
	static inline std::atomic<T*> pointer{nullptr};
	static inline std::mutex mutex;
	static inline bool destroyed = false;
	alignas(T) static inline unsigned char storage[sizeof(T)];
};
