// Deque by example: storage appears on the first append, doubles when full, and keeps the order
// of its elements across growth and wrap-around.
#include <string>

#include "flow/util/Deque.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/Deque/growth") {
	Deque<int> d;
	ASSERT_EQ(d.capacity(), 0u);
	for (int i = 0; i < 8; ++i)
		d.push_back(i);
	ASSERT_EQ(d.capacity(), 8u);
	d.push_back(8);
	ASSERT_EQ(d.capacity(), 16u);
	for (int i = 0; i < 9; ++i) {
		ASSERT_EQ(d.front(), i);
		d.pop_front();
	}
	ASSERT(d.empty());
	co_return Void();
}

TEST_CASE("/flow/Deque/wrapAround") {
	// Pops keep pace with pushes so the ring wraps many times, and grows while wrapped.
	Deque<std::string> d;
	int pushed = 0, popped = 0;
	for (int round = 0; round < 200; ++round) {
		for (int i = 0; i < 3 + round % 5; ++i)
			d.push_back(std::to_string(pushed++));
		for (int i = 0; i < 3; ++i) {
			ASSERT_EQ(d.front(), std::to_string(popped++));
			d.pop_front();
		}
	}
	ASSERT_EQ(d.size(), uint32_t(pushed - popped));
	for (uint32_t i = 0; i < d.size(); ++i)
		ASSERT_EQ(d[i], std::to_string(popped + int(i)));
	ASSERT_EQ(d.back(), std::to_string(pushed - 1));
	co_return Void();
}

TEST_CASE("/flow/Deque/popFrontAtLastSlot") {
	Deque<int> d;
	for (int i = 0; i < 8; ++i)
		d.push_back(i);
	for (int i = 0; i < 7; ++i)
		d.pop_front();
	// The front is in the last slot; popping it wraps the start to slot 0.
	d.push_back(8);
	ASSERT_EQ(d.capacity(), 8u);
	d.pop_front();
	ASSERT_EQ(d.front(), 8);
	ASSERT_EQ(d.size(), 1u);

	Deque<int> empty;
	int code = 0;
	try {
		empty.pop_front();
	} catch (...) {
		Error e = currentError();
		code = e.code();
	}
	ASSERT_EQ(code, error_code_internal_error);
	co_return Void();
}
