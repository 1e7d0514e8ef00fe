// SmallVectorRef<T, N>: an arena vector that keeps its first N elements inside itself, so that
// short lists need no arena storage; element i >= N is element i - N of an overflow VectorRef.
#pragma once

#include <cstddef>
#include <iterator>

#include "flow/memory/Arena.h"
#include "flow/actor/Assert.h"
#include "flow/memory/VectorRef.h"

template <class T, int N>
class SmallVectorRef {
	static_assert(N > 0);

	template <class Owner, class Value>
	class Iterator {
	public:
		using iterator_category = std::bidirectional_iterator_tag;
		using value_type = T;
		using difference_type = std::ptrdiff_t;
		using pointer = Value*;
		using reference = Value&;

		Iterator() = default;
		Iterator(Owner* owner, int index) : owner(owner), index(index) {}
		reference operator*() const { return (*owner)[index]; }
		pointer operator->() const { return &(*owner)[index]; }
		Iterator& operator++() {
			++index;
			return *this;
		}
		Iterator operator++(int) {
			Iterator before = *this;
			++index;
			return before;
		}
		Iterator& operator--() {
			--index;
			return *this;
		}
		Iterator operator--(int) {
			Iterator before = *this;
			--index;
			return before;
		}
		bool operator==(const Iterator& other) const { return index == other.index; }

	private:
		Owner* owner = nullptr;
		int index = 0;
	};

public:
	using value_type = T;
	using iterator = Iterator<SmallVectorRef, T>;
	using const_iterator = Iterator<const SmallVectorRef, const T>;
	using reverse_iterator = std::reverse_iterator<iterator>;
	using const_reverse_iterator = std::reverse_iterator<const_iterator>;

	SmallVectorRef() = default;

	int size() const { return m_size; }
	bool empty() const { return m_size == 0; }

	T& operator[](int i) { return i < N ? arr[i] : data[i - N]; }
	const T& operator[](int i) const { return i < N ? arr[i] : data[i - N]; }
	T& back() { return (*this)[m_size - 1]; }
	const T& back() const { return (*this)[m_size - 1]; }

	iterator begin() { return iterator(this, 0); }
	iterator end() { return iterator(this, m_size); }
	const_iterator begin() const { return const_iterator(this, 0); }
	const_iterator end() const { return const_iterator(this, m_size); }
	reverse_iterator rbegin() { return reverse_iterator(end()); }
	reverse_iterator rend() { return reverse_iterator(begin()); }
	const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
	const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

	void push_back(Arena& arena, const T& value) { add(arena, value, false); }
	void pushBackCopy(Arena& arena, const T& value) { add(arena, value, true); }

	// Appends `count` elements read in order from `source` (any iterator, so a source that is
	// itself split between inline and overflow elements works).
	template <class It>
	void append(Arena& arena, It source, int count) {
		addAll(arena, source, count, false);
	}
	template <class It>
	void appendCopy(Arena& arena, It source, int count) {
		addAll(arena, source, count, true);
	}

	void pop_back() {
		if (m_size > N) data.pop_back();
		--m_size;
	}

private:
	int m_size = 0;
	T arr[N];
	VectorRef<T> data;

	void add(Arena& arena, const T& value, bool deep) {
		if (m_size < N) {
			arr[m_size].~T();
			detail::constructCopy(arena, &arr[m_size], value, deep);
		} else if (deep) {
			data.pushBackCopy(arena, value);
		} else {
			data.push_back(arena, value);
		}
		++m_size;
	}

	template <class It>
	void addAll(Arena& arena, It source, int count, bool deep) {
		ASSERT(count >= 0);
		if (count < 0) return; // a switched-off check must not turn into a huge copy
		for (; m_size < N && count > 0; --count, ++source, ++m_size) {
			arr[m_size].~T();
			detail::constructCopy(arena, &arr[m_size], *source, deep);
		}
		if (count == 0) return;
		if (data.capacity() < data.size() + count) data.reallocate(arena, data.size() + count);
		for (int i = 0; i < count; ++i, ++source) {
			if (deep)
				data.pushBackCopy(arena, *source);
			else
				data.push_back(arena, *source);
		}
		m_size += count;
	}
};
