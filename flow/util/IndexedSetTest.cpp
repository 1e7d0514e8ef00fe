// IndexedSet by example: the shape after known inserts, replace semantics, searches, index by
// metric, and random inserts and erases (single and range) checked against std::set with every
// balance and subtree total verified after each step.
#include "flow/util/IndexedSet.h"

#include <random>
#include <set>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/actor/UnitTest.h"

namespace {

using IntSet = IndexedSet<int, int>;
using Node = IntSet::Node;

Node* rootOf(const IntSet& set) {
	Node* n = set.begin().node;
	while (n && n->parent)
		n = n->parent;
	return n;
}

// Returns the subtree's height; checks links, order, balances and totals (metric 1 each).
int checkSubtree(Node* n, Node* parent) {
	if (!n) return 0;
	ASSERT(n->parent == parent);
	int left = checkSubtree(n->child[0], n);
	int right = checkSubtree(n->child[1], n);
	ASSERT_EQ(int(n->balance), right - left);
	ASSERT(n->balance >= -1 && n->balance <= 1);
	int below = (n->child[0] ? n->child[0]->total : 0) + (n->child[1] ? n->child[1]->total : 0);
	ASSERT_EQ(n->total - below, 1);
	ASSERT(!n->child[0] || n->child[0]->data < n->data);
	ASSERT(!n->child[1] || n->data < n->child[1]->data);
	return std::max(left, right) + 1;
}

// An element that counts the live copies of itself, to see that erased elements are destroyed
// exactly once.
struct Counted {
	static inline int live = 0;
	int v;
	explicit Counted(int v) : v(v) { ++live; }
	Counted(const Counted& r) : v(r.v) { ++live; }
	Counted& operator=(const Counted&) = default;
	~Counted() { --live; }
	int compare(const Counted& r) const { return v < r.v ? -1 : v > r.v; }
	int compare(int r) const { return v < r ? -1 : v > r; }
};

void checkAgainst(const IntSet& set, const std::set<int>& expected) {
	checkSubtree(rootOf(set), nullptr);
	std::vector<int> inOrder;
	for (auto i = set.begin(); i != set.end(); ++i)
		inOrder.push_back(*i);
	ASSERT(inOrder == std::vector<int>(expected.begin(), expected.end()));
	ASSERT_EQ(set.getTotal(), int(expected.size()));
	int k = 0;
	for (int v : expected)
		ASSERT_EQ(*set.index(k++), v);
	ASSERT(set.index(k) == set.end());
	// Walking back with previous() visits the same elements.
	auto back = expected.rbegin();
	for (auto i = set.lastItem(); i != set.end(); i = set.previous(i))
		ASSERT_EQ(*i, *back++);
}

} // namespace

TEST_CASE("/flow/IndexedSet/insert") {
	IntSet set;
	for (int v : {1, 2, 3})
		set.insert(v, 1);
	Node* root = rootOf(set);
	ASSERT_EQ(root->data, 2);
	ASSERT_EQ(root->total, 3);
	ASSERT_EQ(int(root->balance), 0);

	// An equal element: kept as it is, or replaced with its metric.
	auto kept = set.insert(2, 10, false);
	ASSERT_EQ(set.getMetric(kept), 1);
	ASSERT_EQ(set.getTotal(), 3);
	auto replaced = set.insert(2, 10, true);
	ASSERT(replaced == kept);
	ASSERT_EQ(set.getMetric(replaced), 10);
	ASSERT_EQ(set.getTotal(), 12);

	// Map values are replaced along with the key's metric; a kept one is untouched.
	IndexedSet<MapPair<int, int>, int> map;
	map.insert(mapPair(1, 100), 1);
	map.insert(mapPair(1, 200), 1, false);
	ASSERT_EQ(map.find(1)->value, 100);
	map.insert(mapPair(1, 300), 1, true);
	ASSERT_EQ(map.find(1)->value, 300);
	co_return Void();
}

TEST_CASE("/flow/IndexedSet/search") {
	IntSet set;
	for (int v : {10, 20, 30, 40})
		set.insert(v, 1);
	struct Case {
		int key;
		Optional<int> lower, upper, lastLessOrEqual;
	};
	const Case cases[] = {
	    {5, 10, 10, {}}, {10, 10, 20, 10}, {15, 20, 20, 10}, {40, 40, {}, 40}, {45, {}, {}, 40},
	};
	auto value = [&](IntSet::iterator i) { return i == set.end() ? Optional<int>() : Optional<int>(*i); };
	for (const Case& c : cases) {
		ASSERT(value(set.lower_bound(c.key)) == c.lower);
		ASSERT(value(set.upper_bound(c.key)) == c.upper);
		ASSERT(value(set.lastLessOrEqual(c.key)) == c.lastLessOrEqual);
	}
	ASSERT(set.previous(set.end()) == set.lastItem());
	ASSERT(set.previous(set.begin()) == set.end());
	ASSERT(set.find(25) == set.end());

	// Byte-string keys are found by a plain StringRef.
	IndexedSet<MapPair<Standalone<StringRef>, int>, int> byName;
	byName.insert(mapPair(Standalone<StringRef>("b"_sr), 2), 1);
	byName.insert(mapPair(Standalone<StringRef>("ab"_sr), 1), 1);
	ASSERT_EQ(byName.find("b"_sr)->value, 2);
	ASSERT_EQ(byName.begin()->value, 1);
	ASSERT(byName.lower_bound("a"_sr) == byName.begin());
	co_return Void();
}

TEST_CASE("/flow/IndexedSet/eraseRange") {
	auto filled = [](IntSet& set, std::set<int>& expected) {
		for (int v = 0; v < 50; ++v) {
			set.insert(v, 1);
			expected.insert(v);
		}
	};
	{
		IntSet set;
		std::set<int> expected;
		filled(set, expected);
		set.erase(set.find(10), set.find(10));
		set.erase(set.end(), set.end());
		checkAgainst(set, expected);
		set.erase(set.find(45), set.end());
		expected.erase(expected.find(45), expected.end());
		checkAgainst(set, expected);
		set.erase(set.begin(), set.find(3));
		expected.erase(expected.begin(), expected.find(3));
		checkAgainst(set, expected);
	}
	{
		// Ends in the wrong order fail the range check.
		IntSet set;
		std::set<int> expected;
		filled(set, expected);
		Optional<Error> err;
		try {
			set.erase(set.find(20), set.find(10));
		} catch (Error& e) {
			err = e;
		}
		ASSERT(err.present() && err.get().code() == error_code_internal_error);
		checkAgainst(set, expected);
	}
	{
		// A lopsided erase leaves a few elements on one side and many on the other; a long
		// erased range is freed without recursion.
		IntSet set;
		std::set<int> expected;
		for (int v = 0; v < 100000; ++v) {
			set.insert(v, 1);
			expected.insert(v);
		}
		set.erase(set.find(3), set.find(99000));
		expected.erase(expected.find(3), expected.find(99000));
		checkAgainst(set, expected);
		set.erase(set.begin(), set.end());
		ASSERT(set.empty());
	}
	{
		IndexedSet<Counted, int> set;
		for (int v = 0; v < 1000; ++v)
			set.insert(Counted(v), 1);
		ASSERT_EQ(Counted::live, 1000);
		set.erase(set.find(100), set.find(900));
		ASSERT_EQ(Counted::live, 200);
		set.erase(set.find(50));
		ASSERT_EQ(Counted::live, 199);
	}
	ASSERT_EQ(Counted::live, 0);
	co_return Void();
}

TEST_CASE("/flow/IndexedSet/random") {
	std::mt19937 rng(params.getInt("seed").orDefault(1));
	for (int round = 0; round < 200; ++round) {
		IntSet set;
		std::set<int> expected;
		for (int op = 0; op < 60; ++op) {
			int v = int(rng() % 300);
			switch (rng() % 4) {
			case 0:
			case 1:
				set.insert(v, 1);
				expected.insert(v);
				break;
			case 2:
				if (auto i = set.find(v); i != set.end()) {
					set.erase(i);
					expected.erase(v);
				}
				break;
			default: {
				int end = v + int(rng() % 120);
				bool toEnd = rng() % 5 == 0;
				set.erase(set.lower_bound(v), toEnd ? set.end() : set.lower_bound(end));
				expected.erase(expected.lower_bound(v), toEnd ? expected.end() : expected.lower_bound(end));
			}
			}
			checkAgainst(set, expected);
		}
	}
	co_return Void();
}

TEST_CASE("/flow/IndexedSet/Map") {
	Map<int, std::string> map;
	map[2] = "two";
	map[1] = "one";
	ASSERT_EQ(map[2], "two");
	ASSERT_EQ(map.begin()->value, "one");
	map[3];
	ASSERT(map.find(3) != map.end() && map.find(3)->value.empty());

	// With a metric, entries made by operator[] count 1 each.
	Map<int, int, MapPair<int, int>, int> counted;
	for (int k : {5, 1, 9, 5})
		counted[k] += k;
	ASSERT_EQ(counted.getTotal(), 3);
	ASSERT_EQ(counted.index(1)->key, 5);
	ASSERT_EQ(counted.find(5)->value, 10);
	co_return Void();
}
