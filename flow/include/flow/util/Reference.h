// Reference<T>: intrusive shared ownership. The count lives in the object (from one of the two
// counted bases below, or virtual addReference/releaseReference on an interface); a new object
// starts at 1 and the first Reference adopts that count.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

// Counted base for objects touched by one thread at a time.
template <class T>
class ThreadUnsafeReferenceCounted {
public:
	ThreadUnsafeReferenceCounted() = default;
	// A copy is a new object with its own single reference; assignment leaves the count alone.
	ThreadUnsafeReferenceCounted(const ThreadUnsafeReferenceCounted&) {}
	ThreadUnsafeReferenceCounted& operator=(const ThreadUnsafeReferenceCounted&) { return *this; }

	void addReference() { ++referenceCount_; }
	void releaseReference() {
		if (--referenceCount_ == 0) delete static_cast<T*>(this);
	}
	int32_t referenceCount() const { return referenceCount_; }

protected:
	~ThreadUnsafeReferenceCounted() = default;

private:
	int32_t referenceCount_ = 1;
};

// Counted base for objects whose references are taken and dropped on several threads.
template <class T>
class ThreadSafeReferenceCounted {
public:
	ThreadSafeReferenceCounted() = default;
	// A copy is a new object with its own single reference; assignment leaves the count alone.
	ThreadSafeReferenceCounted(const ThreadSafeReferenceCounted&) {}
	ThreadSafeReferenceCounted& operator=(const ThreadSafeReferenceCounted&) { return *this; }

	void addReference() { referenceCount_.fetch_add(1, std::memory_order_relaxed); }
	void releaseReference() {
		if (referenceCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete static_cast<T*>(this);
	}
	int32_t referenceCount() const { return referenceCount_.load(std::memory_order_relaxed); }

protected:
	~ThreadSafeReferenceCounted() = default;

private:
	std::atomic<int32_t> referenceCount_ = 1;
};

template <class T>
class Reference {
public:
	Reference() = default;
	Reference(std::nullptr_t) {}
	// Adopts the reference the creator holds: no increment.
	explicit Reference(T* ptr) : ptr(ptr) {}
	// Takes a further reference to an object that is already owned elsewhere.
	static Reference addRef(T* ptr) {
		if (ptr) ptr->addReference();
		return Reference(ptr);
	}

	Reference(const Reference& other) : ptr(other.ptr) {
		if (ptr) ptr->addReference();
	}
	template <class U>
	requires std::is_convertible_v<U*, T*> Reference(const Reference<U>& other) : ptr(other.getPtr()) {
		if (ptr) ptr->addReference();
	}
	Reference(Reference&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
	template <class U>
	requires std::is_convertible_v<U*, T*> Reference(Reference<U>&& other)
	noexcept : ptr(other.extractPtr()) {}

	~Reference() {
		if (ptr) ptr->releaseReference();
	}

	Reference& operator=(const Reference& other) {
		T* old = ptr;
		if (other.ptr) other.ptr->addReference();
		ptr = other.ptr;
		if (old) old->releaseReference();
		return *this;
	}
	Reference& operator=(Reference&& other) noexcept {
		if (&other == this) return *this;
		T* old = ptr;
		ptr = std::exchange(other.ptr, nullptr);
		if (old) old->releaseReference();
		return *this;
	}

	T* getPtr() const { return ptr; }
	// Gives up ownership of the reference without releasing it.
	T* extractPtr() { return std::exchange(ptr, nullptr); }
	bool isValid() const { return ptr != nullptr; }
	explicit operator bool() const { return ptr != nullptr; }
	T* operator->() const { return ptr; }
	T& operator*() const { return *ptr; }
	void clear() { *this = Reference(); }

	template <class U>
	Reference<U> castTo() const {
		return Reference<U>::addRef(static_cast<U*>(ptr));
	}

	bool operator==(const Reference& other) const { return ptr == other.ptr; }
	bool operator==(std::nullptr_t) const { return ptr == nullptr; }
	auto operator<=>(const Reference& other) const { return std::compare_three_way()(ptr, other.ptr); }

private:
	T* ptr = nullptr;
};

template <class T, class... Args>
Reference<T> makeReference(Args&&... args) {
	return Reference<T>(new T(std::forward<Args>(args)...));
}

template <class T>
struct std::hash<Reference<T>> {
	size_t operator()(const Reference<T>& r) const { return std::hash<T*>()(r.getPtr()); }
};
