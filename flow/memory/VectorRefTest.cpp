// Tests of arena vectors: filling, iteration and deep copies of VectorRef and SmallVectorRef, the
// growth rule and its size limit, and the string form of PreSerialized vectors.
#include "flow/memory/VectorRef.h"

#include <string>

#include "flow/actor/DeterministicRandom.h"
#include "flow/memory/SmallVectorRef.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/actor/UnitTest.h"

namespace {

// The vector checks shared by the VectorRef and SmallVectorRef tests: the values are the decimal
// strings of 0 to n-1, visited in order by index, by forward iteration (both increments) and
// backwards by decrement and by reverse iteration.
template <class Vector>
void checkDecimalStrings(const Vector& v, int n) {
	ASSERT_EQ(v.size(), n);
	for (int i = 0; i < n; ++i)
		ASSERT(v[i] == StringRef(std::to_string(i)));
	int i = 0;
	for (auto it = v.begin(); it != v.end(); it++, ++i)
		ASSERT(*it == StringRef(std::to_string(i)));
	ASSERT_EQ(i, n);
	i = 0;
	for (auto it = v.begin(); it != v.end(); ++it, ++i)
		ASSERT(*it == StringRef(std::to_string(i)));
	i = n;
	for (auto it = v.end(); it != v.begin();) {
		--it;
		--i;
		ASSERT(*it == StringRef(std::to_string(i)));
	}
	ASSERT_EQ(i, 0);
	i = n - 1;
	for (auto it = v.rbegin(); it != v.rend(); ++it, --i)
		ASSERT(*it == StringRef(std::to_string(i)));
	ASSERT_EQ(i, -1);
}

template <class Vector>
void fillDecimalStrings(Arena& arena, Vector& v, int n) {
	for (int i = 0; i < n; ++i)
		v.pushBackCopy(arena, StringRef(std::to_string(i)));
}

template <int N>
void checkSmallVectorRef() {
	const int n = deterministicRandom()->uniformInt(0, 100);
	Arena arena;
	SmallVectorRef<StringRef, N> v;
	fillDecimalStrings(arena, v, n);
	checkDecimalStrings(v, n);

	SmallVectorRef<StringRef, N> plain;
	plain.append(arena, v.begin(), v.size());
	ASSERT_EQ(plain.size(), v.size());
	for (int i = 0; i < n; ++i)
		ASSERT(plain[i].begin() == v[i].begin() && plain[i].size() == v[i].size());

	Arena other;
	SmallVectorRef<StringRef, N> deep;
	deep.appendCopy(other, v.begin(), v.size());
	arena = Arena(); // the deep copy owns its bytes
	checkDecimalStrings(deep, n);
}

// An element type whose string form is one length byte and the bytes.
struct Word {
	StringRef text;
};

} // namespace

template <>
struct string_serialized_traits<Word> {
	static int32_t size(const Word& w) { return 1 + w.text.size(); }
	static uint8_t* save(uint8_t* out, const Word& w) {
		*out++ = uint8_t(w.text.size());
		std::memcpy(out, w.text.begin(), w.text.size());
		return out + w.text.size();
	}
	static const uint8_t* load(const uint8_t* data, const uint8_t* end, Word& w) {
		if (end - data < 1 || end - data - 1 < *data) throw serialization_failed();
		w.text = StringRef(data + 1, *data);
		return data + 1 + *data;
	}
};

TEST_CASE("/flow/Arena/VectorRef") {
	const int n = deterministicRandom()->uniformInt(0, 100);
	Arena arena;
	VectorRef<StringRef> v;
	fillDecimalStrings(arena, v, n);
	checkDecimalStrings(v, n);

	Arena other;
	VectorRef<StringRef> copy(other, v);
	arena = Arena();
	checkDecimalStrings(copy, n);
	ASSERT_EQ(copy.capacity(), n);
	co_return Void();
}

TEST_CASE("/flow/Arena/SmallVectorRef") {
	checkSmallVectorRef<1>();
	co_return Void();
}

TEST_CASE("/flow/Arena/SmallVectorRef10") {
	checkSmallVectorRef<10>();
	co_return Void();
}

// The first N elements need no arena storage; element N is the overflow vector's first.
TEST_CASE("/flow/Arena/SmallVectorRefInline") {
	for (int n : {1, 10}) {
		Arena arena;
		SmallVectorRef<int, 10> ten;
		SmallVectorRef<int, 1> one;
		for (int i = 0; i < n; ++i) {
			if (n == 1)
				one.push_back(arena, i);
			else
				ten.push_back(arena, i);
		}
		ASSERT_EQ(arena.getSize(), 0);
		if (n == 1)
			one.push_back(arena, n);
		else
			ten.push_back(arena, n);
		ASSERT_GT(arena.getSize(), 0);
		ASSERT_EQ(n == 1 ? one[n] : ten[n], n);
	}
	co_return Void();
}

// Capacities 1, 2, 4, 8 from push_back; a request beyond twice the capacity gets exactly the
// request; old storage stays readable; string elements of new storage start empty.
TEST_CASE("/flow/Arena/VectorRefGrowth") {
	Arena arena;
	VectorRef<int> v;
	const int capacities[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
	const int* old = nullptr;
	for (int i = 0; i < 9; ++i) {
		if (i == 8) old = v.begin();
		v.push_back(arena, i);
		ASSERT_EQ(v.capacity(), capacities[i]);
	}
	ASSERT(old != v.begin());
	ASSERT_EQ(old[7], 7);

	VectorRef<int> w;
	w.append(arena, v.begin(), 9);
	ASSERT_EQ(w.capacity(), 9);
	w.append(arena, v.begin(), 9);
	ASSERT_EQ(w.capacity(), 18);
	ASSERT_EQ(w[17], 8);

	VectorRef<StringRef> strings;
	strings.push_back(arena, "a"_sr);
	strings.reallocate(arena, 5);
	ASSERT_EQ(strings.capacity(), 5);
	ASSERT(strings.begin()[4].empty());
	strings.resize(arena, 3);
	ASSERT(strings[0] == "a"_sr && strings[2].empty());

	// 2^28 strings of 12 bytes pass the 2^31-1 byte limit: refused before anything is allocated.
	bool refused = false;
	try {
		strings.reallocate(arena, 1 << 28);
	} catch (...) {
		Error e = currentError();
		refused = e.code() == error_code_internal_error;
	}
	ASSERT(refused);
	ASSERT_EQ(strings.capacity(), 5);
	co_return Void();
}

TEST_CASE("/flow/Arena/PreSerializedVector") {
	Arena arena;
	VectorRef<Word, VecSerStrategy::PreSerialized> v;
	ASSERT_EQ(v._cached_size, 0);
	v.push_back(arena, Word{"ab"_sr});
	v.push_back(arena, Word{""_sr});
	v.push_back(arena, Word{"xyz"_sr});
	ASSERT_LT(v._cached_size, 0);
	const int32_t length = preSerializedLength(v);
	ASSERT_EQ(length, 4 + 3 + 1 + 4);
	std::string bytes(length, '\0');
	auto* p = reinterpret_cast<uint8_t*>(bytes.data());
	savePreSerialized(p, v);
	ASSERT(StringRef(bytes) == "\x03\x00\x00\x00\x02"
	                           "ab\x00\x03xyz"_sr);

	VectorRef<Word, VecSerStrategy::PreSerialized> read;
	loadPreSerialized(p, length, read, arena);
	ASSERT_EQ(read._cached_size, length - 4);
	const auto& view = read;
	ASSERT_EQ(view.size(), 3);
	ASSERT(view[2].text == "xyz"_sr);
	ASSERT(view[0].text.begin() == p + 5); // a view into the message
	read[1] = Word{"changed"_sr};          // writable access forgets the cached size
	ASSERT_LT(read._cached_size, 0);

	// Truncated or inflated input fails as a decoding error.
	for (int cut : {0, 3, 5, length - 1}) {
		VectorRef<Word, VecSerStrategy::PreSerialized> broken;
		bool failed = false;
		try {
			loadPreSerialized(p, cut, broken, arena);
		} catch (...) {
			Error e = currentError();
			failed = e.code() == error_code_serialization_failed;
		}
		ASSERT(failed);
	}
	co_return Void();
}

TEST_CASE("/flow/Arena/StandaloneVector") {
	Arena arena;
	VectorRef<StringRef> v;
	fillDecimalStrings(arena, v, 20);
	Standalone<VectorRef<StringRef>> owned(v);
	arena = Arena();
	checkDecimalStrings(owned, 20);
	co_return Void();
}
