// VectorRef<T>: an array view whose storage lives in an Arena. It grows to the larger of the
// request and twice its capacity, leaving old storage in the arena. With the PreSerialized
// strategy it also caches the byte size of its elements' string form, in which the object
// serializer carries the whole vector as one byte string.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

#include "flow/memory/Arena.h"
#include "flow/actor/Error.h"

enum class VecSerStrategy { Elements = 0, PreSerialized = 1 };

namespace detail {
// View types deep-copy through a constructor taking the destination arena first.
template <class T>
constexpr bool arenaDeepCopyable = std::is_constructible_v<T, Arena&, const T&>;

template <class T>
void constructCopy(Arena& arena, T* place, const T& from, bool deep) {
	if constexpr (arenaDeepCopyable<T>) {
		if (deep) {
			new (place) T(arena, from);
			return;
		}
	}
	new (place) T(from);
}

template <class T>
size_t expectedSizeOf(const T& value) {
	if constexpr (requires { value.expectedSize(); })
		return value.expectedSize();
	else
		return 0;
}
} // namespace detail

// The string form of one element of a PreSerialized vector. A specialization provides
//   static int32_t size(const T&);
//   static uint8_t* save(uint8_t* out, const T&);        // returns the end of what it wrote
//   static const uint8_t* load(const uint8_t* data, const uint8_t* end, T&);
// where load makes T a view into the bytes and throws serialization_failed rather than read
// past `end`. Elements without content have an empty form.
template <class T, class Enable = void>
struct string_serialized_traits;

template <class T>
struct string_serialized_traits<T, std::enable_if_t<std::is_empty_v<T>>> {
	static int32_t size(const T&) { return 0; }
	static uint8_t* save(uint8_t* out, const T&) { return out; }
	static const uint8_t* load(const uint8_t* data, const uint8_t*, T&) { return data; }
};

template <class T, VecSerStrategy Strategy>
class VectorRefPreserializer {
protected:
	void invalidateCachedSize() {}
};

template <class T>
class VectorRefPreserializer<T, VecSerStrategy::PreSerialized> {
public:
	// Bytes of the elements' string forms (count prefix excluded); negative when not computed.
	mutable int32_t _cached_size = 0;

protected:
	void invalidateCachedSize() { _cached_size = -1; }
};

template <class T, VecSerStrategy SerStrategy = VecSerStrategy::Elements>
class VectorRef : public VectorRefPreserializer<T, SerStrategy> {
public:
	using value_type = T;
	using iterator = T*;
	using const_iterator = const T*;
	using reverse_iterator = std::reverse_iterator<T*>;
	using const_reverse_iterator = std::reverse_iterator<const T*>;

	VectorRef() : data(nullptr), m_size(0), m_capacity(0) {}
	VectorRef(T* data, int size) : data(data), m_size(size), m_capacity(size) {}
	// Deep copy: exactly the other's size, each element copied into the arena in order.
	VectorRef(Arena& arena, const VectorRef& toCopy) : VectorRef() {
		data = allocateStorage(arena, toCopy.m_size);
		for (int i = 0; i < toCopy.m_size; ++i)
			detail::constructCopy(arena, &data[i], toCopy.data[i], true);
		m_size = m_capacity = toCopy.m_size;
		if constexpr (SerStrategy == VecSerStrategy::PreSerialized) this->_cached_size = toCopy._cached_size;
	}

	int size() const { return m_size; }
	bool empty() const { return m_size == 0; }
	int capacity() const { return m_capacity; }

	const T& operator[](int i) const { return data[i]; }
	T& operator[](int i) {
		this->invalidateCachedSize();
		return data[i];
	}
	const T* begin() const { return data; }
	const T* end() const { return data + m_size; }
	T* begin() {
		this->invalidateCachedSize();
		return data;
	}
	T* end() { return data + m_size; }
	const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
	const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
	reverse_iterator rbegin() { return reverse_iterator(end()); }
	reverse_iterator rend() { return reverse_iterator(begin()); }
	const T& front() const { return data[0]; }
	const T& back() const { return data[m_size - 1]; }
	T& front() { return (*this)[0]; }
	T& back() { return (*this)[m_size - 1]; }

	void push_back(Arena& arena, const T& value) { add(arena, value, false); }
	// Also copies the bytes the value refers to into the arena.
	void pushBackCopy(Arena& arena, const T& value) { add(arena, value, true); }
	template <class... Args>
	T& emplace_back(Arena& arena, Args&&... args) {
		if (m_size >= m_capacity) reallocate(arena, m_size + 1);
		this->invalidateCachedSize();
		return *new (&data[m_size++]) T(std::forward<Args>(args)...);
	}
	void append(Arena& arena, const T* first, int count) { addAll(arena, first, count, false); }
	void appendCopy(Arena& arena, const T* first, int count) { addAll(arena, first, count, true); }

	void resize(Arena& arena, int size) {
		if (m_capacity < size) reallocate(arena, size);
		for (int i = m_size; i < size; ++i)
			new (&data[i]) T();
		m_size = size;
		this->invalidateCachedSize();
	}
	void pop_back() {
		--m_size;
		this->invalidateCachedSize();
	}

	// Bytes an arena needs for a deep copy: the elements and what they refer to.
	size_t expectedSize() const {
		size_t bytes = sizeof(T) * size_t(m_size);
		for (int i = 0; i < m_size; ++i)
			bytes += detail::expectedSizeOf(data[i]);
		return bytes;
	}

	// Growth: capacity becomes max(requiredCapacity, 2 x capacity); the old storage stays in the
	// arena.
	void reallocate(Arena& arena, int requiredCapacity) {
		const int64_t newCapacity = std::max<int64_t>(requiredCapacity, int64_t(m_capacity) * 2);
		T* newData = allocateStorage(arena, newCapacity);
		if constexpr (std::is_class_v<T>) {
			for (int64_t i = 0; i < newCapacity; ++i)
				new (&newData[i]) T();
		}
		if (m_size > 0)
			std::memcpy(static_cast<void*>(newData), static_cast<const void*>(data), sizeof(T) * size_t(m_size));
		data = newData;
		m_capacity = int(newCapacity);
	}

private:
	T* data;
	int m_size;
	int m_capacity;

	static T* allocateStorage(Arena& arena, int64_t count) {
		size_t size;
		if (__builtin_mul_overflow(size_t(count), sizeof(T), &size)) size = std::numeric_limits<size_t>::max();
		checkArenaAllocationSize(size);
		return static_cast<T*>(arena.allocateAligned(int(size), alignof(T)));
	}

	void add(Arena& arena, const T& value, bool deep) {
		if (m_size >= m_capacity) reallocate(arena, m_size + 1);
		detail::constructCopy(arena, &data[m_size], value, deep);
		++m_size;
		this->invalidateCachedSize();
	}

	void addAll(Arena& arena, const T* first, int count, bool deep) {
		if (int64_t(m_size) + count > m_capacity) reallocate(arena, m_size + count);
		for (int i = 0; i < count; ++i)
			detail::constructCopy(arena, &data[m_size + i], first[i], deep);
		m_size += count;
		this->invalidateCachedSize();
	}
};

// The string form of a PreSerialized vector: a 32-bit count and the elements' string forms.
// Its length is _cached_size + 4, computing _cached_size when it is not known.
template <class T>
int32_t preSerializedLength(const VectorRef<T, VecSerStrategy::PreSerialized>& t) {
	if (t._cached_size < 0) {
		int64_t total = 0;
		for (const T& element : t)
			total += string_serialized_traits<T>::size(element);
		t._cached_size = int32_t(total);
	}
	return t._cached_size + int32_t(sizeof(uint32_t));
}

// Writes the string form at p, which has room for preSerializedLength(t) bytes.
template <class T>
void savePreSerialized(uint8_t* p, const VectorRef<T, VecSerStrategy::PreSerialized>& t) {
	preSerializedLength(t);
	const uint32_t count = uint32_t(t.size());
	std::memcpy(p, &count, sizeof(count));
	uint8_t* out = p + sizeof(count);
	for (const T& element : t)
		out = string_serialized_traits<T>::save(out, element);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare" // keeps the report's expression text
	ASSERT(out - p == t._cached_size + sizeof(uint32_t));
#pragma GCC diagnostic pop
}

// Reads `size` bytes of string form at p into t, whose elements become views into those bytes
// (the caller keeps them alive); the element array itself is allocated in `arena`.
template <class T>
void loadPreSerialized(const uint8_t* p, int size, VectorRef<T, VecSerStrategy::PreSerialized>& t, Arena& arena) {
	const uint8_t* const end = p + size;
	uint32_t count;
	if (size < int(sizeof(count))) throw serialization_failed();
	std::memcpy(&count, p, sizeof(count));
	const uint8_t* data = p + sizeof(count);
	// Every element's form takes at least one byte unless the type has no content.
	if (count > uint32_t(std::numeric_limits<int>::max()) || (!std::is_empty_v<T> && count > uint32_t(end - data)))
		throw serialization_failed();
	t.resize(arena, int(count));
	for (T& element : t)
		data = string_serialized_traits<T>::load(data, end, element);
	ASSERT(data - p == size);
	t._cached_size = size - int(sizeof(uint32_t));
}
