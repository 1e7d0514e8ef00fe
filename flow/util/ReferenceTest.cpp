// Tests of Reference counting: adoption of the creator's count, copy and move rules, and a single
// destruction under concurrent release.
#include "flow/util/Reference.h"

#include <atomic>
#include <thread>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

namespace {

int liveCounted = 0;

struct Counted : ThreadUnsafeReferenceCounted<Counted> {
	Counted() { ++liveCounted; }
	~Counted() { --liveCounted; }
};

std::atomic<int> sharedDestructions = 0;

struct Shared : ThreadSafeReferenceCounted<Shared> {
	~Shared() { ++sharedDestructions; }
};

} // namespace

TEST_CASE("/flow/Reference/counting") {
	{
		Reference<Counted> a(new Counted);
		ASSERT_EQ(a->referenceCount(), 1);
		Reference<Counted> b = a;
		ASSERT_EQ(a->referenceCount(), 2);

		b = a; // copy-assigning the object already held
		ASSERT_EQ(a->referenceCount(), 2);
		b = b; // self copy-assignment
		ASSERT_EQ(a->referenceCount(), 2);
		Reference<Counted> c = a;
		b = std::move(c); // move-assigning the object already held
		ASSERT_EQ(a->referenceCount(), 2);
		ASSERT(!c.isValid());
		Reference<Counted>& alias = b;
		b = std::move(alias); // self move-assignment
		ASSERT_EQ(a->referenceCount(), 2);
		ASSERT(b.isValid());

		Reference<Counted> d = makeReference<Counted>();
		ASSERT_EQ(liveCounted, 2);
		b = d; // b's old object keeps a's reference
		ASSERT_EQ(a->referenceCount(), 1);
		ASSERT_EQ(d->referenceCount(), 2);
		a.clear();
		ASSERT_EQ(liveCounted, 1);
	}
	ASSERT_EQ(liveCounted, 0);
	co_return Void();
}

TEST_CASE("/flow/Reference/threadSafeRelease") {
	for (int round = 0; round < 200; ++round) {
		sharedDestructions = 0;
		Reference<Shared> first = makeReference<Shared>();
		Reference<Shared> second = first;
		std::thread t1([r = std::move(first)]() mutable { r.clear(); });
		std::thread t2([r = std::move(second)]() mutable { r.clear(); });
		t1.join();
		t2.join();
		ASSERT_EQ(sharedDestructions.load(), 1);
	}
	co_return Void();
}
