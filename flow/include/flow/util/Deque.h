// Deque<T>: a first-in first-out queue in a ring buffer whose capacity is a power of two (8 at
// first, doubling when full, at most 2^30). Streams keep their untaken values in one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "flow/actor/Assert.h"
#include "flow/platform/Platform.h"

template <class T>
class Deque {
public:
	static constexpr uint32_t maxCapacity = uint32_t(1) << 30;

	Deque() = default;
	Deque(const Deque& other) {
		for (uint32_t i = 0; i < other.size(); ++i)
			emplace_back(other[i]);
	}
	Deque(Deque&& other) noexcept
	    : arr(std::exchange(other.arr, nullptr)),
	      begin_(std::exchange(other.begin_, 0)),
	      end_(std::exchange(other.end_, 0)),
	      mask(std::exchange(other.mask, noStorageMask)) {}
	Deque& operator=(Deque other) noexcept {
		std::swap(arr, other.arr);
		std::swap(begin_, other.begin_);
		std::swap(end_, other.end_);
		std::swap(mask, other.mask);
		return *this;
	}
	~Deque() {
		clear();
		std::free(arr);
	}

	template <class... Args>
	T& emplace_back(Args&&... args) {
		if (full()) grow();
		T* slot = ::new (&arr[end_ & mask]) T(std::forward<Args>(args)...);
		++end_;
		return *slot;
	}
	void push_back(const T& value) { emplace_back(value); }
	void push_back(T&& value) { emplace_back(std::move(value)); }

	// An empty deque refuses the pop even when DISABLE_ASSERTS lets the assertion pass.
	void pop_front() {
		ASSERT(!empty());
		if (empty()) [[unlikely]]
			return;
		arr[begin_].~T();
		if (begin_ == mask) {
			begin_ = 0;
			end_ -= mask + 1;
		} else {
			++begin_;
		}
	}
	void pop_back() {
		ASSERT(!empty());
		if (empty()) [[unlikely]]
			return;
		--end_;
		arr[end_ & mask].~T();
	}

	T& front() { return arr[begin_]; }
	const T& front() const { return arr[begin_]; }
	T& back() { return arr[(end_ - 1) & mask]; }
	const T& back() const { return arr[(end_ - 1) & mask]; }
	T& operator[](uint32_t i) { return arr[(begin_ + i) & mask]; }
	const T& operator[](uint32_t i) const { return arr[(begin_ + i) & mask]; }

	bool empty() const { return begin_ == end_; }
	uint32_t size() const { return end_ - begin_; }
	// Slots in the storage; 0 until the first append.
	uint32_t capacity() const { return arr ? mask + 1 : 0; }

	void clear() {
		while (!empty())
			pop_front();
	}

private:
	// Capacity minus 1 reads 0xFFFFFFFF without storage, so an empty deque counts as full.
	static constexpr uint32_t noStorageMask = 0xFFFFFFFF;
	static constexpr size_t alignment = std::max<size_t>(8, alignof(T));

	bool full() const { return end_ - begin_ == mask + 1; }

	// Moves every element, front first, to the start of storage twice as large; a deque that
	// would exceed maxCapacity throws before anything changes.
	void grow() {
		size_t newCapacity = arr ? (size_t(mask) + 1) * 2 : 8;
		if (newCapacity > maxCapacity) throw std::bad_alloc();
		T* newArr = static_cast<T*>(std::aligned_alloc(alignment, newCapacity * sizeof(T)));
		if (!newArr) outOfMemory();
		uint32_t n = size();
		for (uint32_t i = 0; i < n; ++i)
			::new (&newArr[i]) T(std::move((*this)[i]));
		for (uint32_t i = 0; i < n; ++i)
			(*this)[i].~T();
		std::free(arr);
		arr = newArr;
		begin_ = 0;
		end_ = n;
		mask = uint32_t(newCapacity - 1);
	}

	T* arr = nullptr;
	uint32_t begin_ = 0;
	uint32_t end_ = 0;
	uint32_t mask = noStorageMask;
};
