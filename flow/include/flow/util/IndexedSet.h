// IndexedSet<T, Metric>: an ordered set kept as an AVL tree with parent links whose nodes also
// hold the sum of a per-element metric over their subtree, so that elements are found by key or
// by position in metric order in logarithmic time. With MapPair elements it is an ordered map;
// Map adds find-or-insert by key. Used by the key-range maps, caches and BoundedFlowLock.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/util/Deque.h"
#include "flow/memory/FastAlloc.h"
#include "flow/util/NonCopyable.h"

// The metric of a set that keeps none: nodes store no sums and metric arguments are ignored.
struct NoMetric {};

// The metric rule of sets that count their elements: every element weighs 1, so a subtree's
// total is its element count.
template <class M>
struct ConstantMetric {
	template <class T>
	M operator()(const T&) const {
		return M(1);
	}
};

// Elements are ordered by a free compare(a, b) (negative, zero, positive); numbers get theirs here.
template <class A, class B>
requires((std::is_arithmetic_v<A> || std::is_enum_v<A>)&&(std::is_arithmetic_v<B> ||
                                                          std::is_enum_v<B>)) int compare(A a, B b) {
	return a < b ? -1 : b < a ? 1 : 0;
}

// ... and types with a compare member (byte strings and what derives from them) get theirs here.
template <class A, class B>
requires requires(const A& a, const B& b) {
	{ a.compare(b) } -> std::convertible_to<int>;
}
int compare(const A& a, const B& b) {
	return a.compare(b);
}

// The element of a set used as a map: compared, and searched for, by key alone.
template <class Key, class Value>
struct MapPair {
	Key key;
	Value value;

	MapPair() = default;
	template <class K, class V>
	MapPair(K&& key, V&& value) : key(std::forward<K>(key)), value(std::forward<V>(value)) {}
};

template <class K, class V>
MapPair<std::decay_t<K>, std::decay_t<V>> mapPair(K&& key, V&& value) {
	return {std::forward<K>(key), std::forward<V>(value)};
}

template <class T>
inline constexpr bool isMapPair = false;
template <class K, class V>
inline constexpr bool isMapPair<MapPair<K, V>> = true;

template <class K, class V>
int compare(const MapPair<K, V>& l, const MapPair<K, V>& r) {
	return compare(l.key, r.key);
}
template <class K, class V, class Key>
requires(!isMapPair<Key>) int compare(const MapPair<K, V>& l, const Key& r) {
	return compare(l.key, r);
}
template <class K, class V, class Key>
requires(!isMapPair<Key>) int compare(const Key& l, const MapPair<K, V>& r) {
	return compare(l, r.key);
}

template <class T, class Metric>
class IndexedSet : NonCopyable {
	static constexpr bool hasMetric = !std::is_same_v<Metric, NoMetric>;

public:
	struct Node : FastAllocated<Node> {
		T data;
		int8_t balance = 0;                 // height of the right subtree minus that of the left
		[[no_unique_address]] Metric total; // sum over the subtree, this node included
		Node* child[2] = {nullptr, nullptr};
		Node* parent = nullptr;

		template <class U>
		Node(U&& data, const Metric& metric) : data(std::forward<U>(data)), total(metric) {}
	};

	template <bool isConst>
	struct IteratorImpl {
		using Ref = std::conditional_t<isConst, const T&, T&>;
		Node* node = nullptr; // null: past the last element

		IteratorImpl() = default;
		explicit IteratorImpl(Node* node) : node(node) {}
		operator IteratorImpl<true>() const requires(!isConst) { return IteratorImpl<true>(node); }

		Ref operator*() const { return node->data; }
		std::remove_reference_t<Ref>* operator->() const { return &node->data; }
		IteratorImpl& operator++() {
			node = neighbour(node, 1);
			return *this;
		}
		bool operator==(const IteratorImpl& r) const = default;
	};
	using iterator = IteratorImpl<false>;
	using const_iterator = IteratorImpl<true>;

	IndexedSet() = default;
	IndexedSet(IndexedSet&& r) noexcept : root(std::exchange(r.root, nullptr)) {}
	IndexedSet& operator=(IndexedSet&& r) noexcept {
		if (this != &r) {
			clear();
			root = std::exchange(r.root, nullptr);
		}
		return *this;
	}
	~IndexedSet() { clear(); }

	bool empty() const { return !root; }
	void clear() {
		destroySubtree(root);
		root = nullptr;
	}

	iterator begin() const { return iterator(extreme(root, 0)); }
	iterator end() const { return iterator(); }
	iterator lastItem() const { return iterator(extreme(root, 1)); }
	// The next smaller element; previous(end()) is lastItem() and previous(begin()) is end().
	iterator previous(iterator i) const { return i.node ? iterator(neighbour(i.node, 0)) : lastItem(); }

	template <class Key>
	iterator lower_bound(const Key& key) const {
		return search(key, false);
	}
	template <class Key>
	iterator upper_bound(const Key& key) const {
		return search(key, true);
	}
	template <class Key>
	iterator lastLessOrEqual(const Key& key) const {
		return previous(upper_bound(key));
	}
	template <class Key>
	iterator find(const Key& key) const {
		iterator i = lower_bound(key);
		return i.node && compare(i.node->data, key) == 0 ? i : end();
	}

	// Returns the element equal to `data`: a new one, or the one already present, whose data and
	// metric are replaced only when replaceExisting is set.
	template <class U>
	iterator insert(U&& data, const Metric& metric, bool replaceExisting = true);
	template <class U>
	requires(!hasMetric) iterator insert(U&& data) { return insert(std::forward<U>(data), NoMetric(), true); }

	void erase(iterator i);
	// Erases [begin, end); a null end means up to the last element.
	void erase(iterator begin, iterator end);

	// The element at which the running metric sum, in order, passes `value`; end() when `value`
	// is not below the total.
	iterator index(Metric value) const requires hasMetric;
	Metric getMetric(iterator i) const requires hasMetric { return ownMetric(i.node); }
	Metric getTotal() const requires hasMetric { return totalOf(root); }

private:
	// A detached subtree and its height, the currency of range erase.
	struct Sub {
		Node* root = nullptr;
		int height = 0;
	};

	Node* root = nullptr;

	static Node* extreme(Node* n, int side) {
		if (n)
			while (n->child[side])
				n = n->child[side];
		return n;
	}
	// The in-order successor (side 1) or predecessor (side 0).
	static Node* neighbour(Node* n, int side) {
		if (n->child[side]) return extreme(n->child[side], 1 - side);
		while (n->parent && n->parent->child[side] == n)
			n = n->parent;
		return n->parent;
	}

	template <class Key>
	iterator search(const Key& key, bool upper) const {
		Node* n = root;
		Node* answer = nullptr;
		while (n) {
			int c = compare(n->data, key);
			if (c < 0 || (upper && c == 0)) {
				n = n->child[1];
			} else {
				answer = n;
				n = n->child[0];
			}
		}
		return iterator(answer);
	}

	static Metric totalOf(Node* n) {
		if constexpr (hasMetric)
			return n ? n->total : Metric();
		else
			return Metric();
	}
	static Metric ownMetric(Node* n) { return subtract(n->total, add(totalOf(n->child[0]), totalOf(n->child[1]))); }
	static Metric add(const Metric& a, const Metric& b) {
		if constexpr (hasMetric)
			return a + b;
		else
			return a;
	}
	static Metric subtract(const Metric& a, const Metric& b) {
		if constexpr (hasMetric)
			return a - b;
		else
			return a;
	}
	static void addToTotal(Node* n, const Metric& m) {
		if constexpr (hasMetric) n->total = n->total + m;
	}

	void replaceInParent(Node* parent, Node* old, Node* replacement) {
		if (!parent)
			root = replacement;
		else
			parent->child[parent->child[1] == old] = replacement;
		if (replacement) replacement->parent = parent;
	}

	// Lifts x's child on `side` into x's place. Links below are fixed; the link from x's old parent
	// is left to the caller, which knows the side.
	static Node* rotateUp(Node* x, int side) {
		Node* y = x->child[side];
		Metric xOwn = ownMetric(x);
		Node* inner = y->child[1 - side];
		x->child[side] = inner;
		if (inner) inner->parent = x;
		y->parent = x->parent;
		y->child[1 - side] = x;
		x->parent = y;
		if constexpr (hasMetric) {
			y->total = x->total;
			x->total = add(xOwn, add(totalOf(x->child[0]), totalOf(x->child[1])));
		}
		return y;
	}

	// Repairs x with a balance of +2 or -2 by a single or double rotation and returns the new
	// subtree root; `lower` tells whether the subtree is now one lower than (its taller child + 1).
	static Node* rotateToBalance(Node* x, bool& lower) {
		int side = x->balance > 0;
		int s = side ? 1 : -1;
		Node* y = x->child[side];
		if (y->balance * s >= 0) {
			lower = y->balance != 0;
			Node* top = rotateUp(x, side);
			if (lower)
				x->balance = y->balance = 0;
			else {
				x->balance = s;
				y->balance = -s;
			}
			return top;
		}
		Node* z = y->child[1 - side];
		x->child[side] = rotateUp(y, 1 - side);
		rotateUp(x, side);
		x->balance = z->balance == s ? -s : 0;
		y->balance = z->balance == -s ? s : 0;
		z->balance = 0;
		lower = true;
		return z;
	}

	// After a subtree of `n` on `side` lost one level of height: walks up adjusting balances.
	void rebalanceAfterShrink(Node* n, int side) {
		while (n) {
			n->balance += side ? -1 : 1;
			Node* parent = n->parent;
			int parentSide = parent && parent->child[1] == n;
			if (n->balance == 1 || n->balance == -1) return;
			if (n->balance != 0) {
				bool lower;
				Node* top = rotateToBalance(n, lower);
				replaceInParent(parent, n, top);
				if (!lower) return;
			}
			n = parent;
			side = parentSide;
		}
	}

	static void destroySubtree(Node* n) {
		if (!n) return;
		destroySubtree(n->child[0]);
		destroySubtree(n->child[1]);
		delete n;
	}

	static int heightOf(Node* n) {
		int h = 0;
		for (; n; ++h)
			n = n->child[n->balance > 0];
		return h;
	}
	static void childrenOf(Sub t, Sub kids[2]) {
		int b = t.root->balance;
		kids[0] = {t.root->child[0], b > 0 ? t.height - 1 - b : t.height - 1};
		kids[1] = {t.root->child[1], b < 0 ? t.height - 1 + b : t.height - 1};
		for (int i = 0; i < 2; ++i)
			if (kids[i].root) kids[i].root->parent = nullptr;
	}
	// Cuts n loose from its children, keeping only its own metric.
	static void makeSingle(Node* n) {
		if constexpr (hasMetric) n->total = ownMetric(n);
		n->child[0] = n->child[1] = n->parent = nullptr;
		n->balance = 0;
	}
	// Joins l < k < r whose heights differ by at most one; k is single.
	static Sub makeNode(Sub l, Node* k, Sub r) {
		k->child[0] = l.root;
		k->child[1] = r.root;
		for (Sub s : {l, r})
			if (s.root) s.root->parent = k;
		k->balance = int8_t(r.height - l.height);
		addToTotal(k, add(totalOf(l.root), totalOf(r.root)));
		return {k, std::max(l.height, r.height) + 1};
	}
	// Joins the valid trees l < k < r of any heights into one valid tree; k is single.
	static Sub join(Sub l, Node* k, Sub r) {
		if (std::abs(l.height - r.height) <= 1) return makeNode(l, k, r);
		int side = l.height > r.height; // descend the taller tree on the side facing the other
		Sub tall = side ? l : r;
		Sub kids[2];
		childrenOf(tall, kids);
		makeSingle(tall.root);
		kids[side] = side ? join(kids[1], k, r) : join(l, k, kids[0]);
		Sub joined = makeNode(kids[0], tall.root, kids[1]);
		if (std::abs(joined.root->balance) <= 1) return joined;
		bool lower;
		Node* top = rotateToBalance(joined.root, lower);
		top->parent = nullptr;
		return {top, joined.height - lower};
	}
	// Joins l < r.
	static Sub join(Sub l, Sub r) {
		if (!l.root) return r;
		if (!r.root) return l;
		Node* first;
		Sub rest = takeFirst(r, first);
		return join(l, first, rest);
	}
	static Sub takeFirst(Sub t, Node*& first) {
		Sub kids[2];
		childrenOf(t, kids);
		makeSingle(t.root);
		if (!kids[0].root) {
			first = t.root;
			return kids[1];
		}
		Sub rest = takeFirst(kids[0], first);
		return join(rest, t.root, kids[1]);
	}
	// Splits t into the elements below `pivot` and the rest.
	static std::pair<Sub, Sub> split(Sub t, const T& pivot) {
		if (!t.root) return {};
		Sub kids[2];
		childrenOf(t, kids);
		makeSingle(t.root);
		if (compare(t.root->data, pivot) < 0) {
			auto [below, rest] = split(kids[1], pivot);
			return {join(kids[0], t.root, below), rest};
		}
		auto [below, rest] = split(kids[0], pivot);
		return {below, join(rest, t.root, kids[1])};
	}
};

// Frees detached subtrees without recursion, keeping a few nodes queued ahead (prefetched).
template <class Node>
void ISFreeNodes(std::vector<Node*> toFree) {
	Deque<Node*> queued;
	while (!toFree.empty() || !queued.empty()) {
		while (queued.size() < 10 && !toFree.empty()) {
			__builtin_prefetch(toFree.back());
			queued.emplace_back(toFree.back());
			toFree.pop_back();
		}
		Node* n = queued.front();
		queued.pop_front();
		for (Node* c : n->child)
			if (c) toFree.push_back(c);
		delete n;
	}
}

template <class T, class Metric>
template <class U>
typename IndexedSet<T, Metric>::iterator IndexedSet<T, Metric>::insert(U&& data, const Metric& metric,
                                                                       bool replaceExisting) {
	if (!root) {
		root = new Node(std::forward<U>(data), metric);
		return iterator(root);
	}
	Node* parent = root;
	int side;
	for (;;) {
		int c = compare(data, parent->data);
		if (c == 0) {
			if (replaceExisting) {
				Metric delta = subtract(metric, ownMetric(parent));
				parent->data = std::forward<U>(data);
				for (Node* a = parent; a; a = a->parent)
					addToTotal(a, delta);
			}
			return iterator(parent);
		}
		side = c > 0;
		if (!parent->child[side]) break;
		parent = parent->child[side];
	}
	Node* n = new Node(std::forward<U>(data), metric);
	n->parent = parent;
	parent->child[side] = n;

	Node* p = parent;
	for (Node* below = n; p; below = p, p = p->parent) {
		addToTotal(p, metric);
		p->balance += p->child[1] == below ? 1 : -1;
		if (p->balance == 0) {
			p = p->parent;
			break;
		}
		if (p->balance == 2 || p->balance == -2) {
			Node* grandParent = p->parent;
			bool lower;
			replaceInParent(grandParent, p, rotateToBalance(p, lower));
			p = grandParent;
			break;
		}
	}
	for (; p; p = p->parent)
		addToTotal(p, metric);
	return iterator(n);
}

template <class T, class Metric>
void IndexedSet<T, Metric>::erase(iterator i) {
	Node* n = i.node;
	Metric own = ownMetric(n);
	for (Node* a = n->parent; a; a = a->parent)
		addToTotal(a, subtract(Metric(), own));

	Node* start; // where the walk up starts, and the side of it that became lower
	int side;
	if (n->child[0] && n->child[1]) {
		// The in-order predecessor takes n's place, balance, children and parent.
		Node* pred = extreme(n->child[0], 1);
		Node* predParent = pred->parent;
		Metric predOwn = ownMetric(pred);
		for (Node* a = predParent; a != n; a = a->parent)
			addToTotal(a, subtract(Metric(), predOwn));
		if constexpr (hasMetric) pred->total = subtract(n->total, own);
		if (predParent == n) {
			start = pred;
			side = 0;
		} else {
			Node* lifted = pred->child[0];
			predParent->child[1] = lifted;
			if (lifted) lifted->parent = predParent;
			pred->child[0] = n->child[0];
			pred->child[0]->parent = pred;
			start = predParent;
			side = 1;
		}
		pred->child[1] = n->child[1];
		pred->child[1]->parent = pred;
		pred->balance = n->balance;
		replaceInParent(n->parent, n, pred);
	} else {
		start = n->parent;
		side = start && start->child[1] == n;
		replaceInParent(n->parent, n, n->child[0] ? n->child[0] : n->child[1]);
	}
	delete n;
	rebalanceAfterShrink(start, side);
}

template <class T, class Metric>
void IndexedSet<T, Metric>::erase(iterator begin, iterator end) {
	ASSERT(!end.node || (begin.node && (::compare(*begin, *end) <= 0)));
	if (begin == end) return;
	auto [below, rest] = split(Sub{root, heightOf(root)}, begin.node->data);
	Sub erased = rest;
	Sub above;
	if (end.node) std::tie(erased, above) = split(rest, end.node->data);
	root = join(below, above).root;
	if (root) root->parent = nullptr;
	if (erased.root) ISFreeNodes(std::vector<Node*>{erased.root});
}

template <class T, class Metric>
typename IndexedSet<T, Metric>::iterator IndexedSet<T, Metric>::index(Metric value) const requires hasMetric {
	Node* n = root;
	while (n) {
		if (n->child[0] && value < n->child[0]->total) {
			n = n->child[0];
			continue;
		}
		value = value - n->total + totalOf(n->child[1]);
		if (value < Metric()) return iterator(n);
		n = n->child[1];
	}
	return end();
}

// An ordered map: an IndexedSet of pairs compared by key, with find-or-insert by key. Entries
// that operator[] creates weigh 1 when the map keeps a metric.
template <class Key, class Value, class Pair = MapPair<Key, Value>, class Metric = NoMetric>
class Map : public IndexedSet<Pair, Metric> {
public:
	using Base = IndexedSet<Pair, Metric>;
	using typename Base::iterator;

	template <class K>
	Value& operator[](const K& key) {
		iterator i = this->find(key);
		if (i == this->end()) {
			Metric weight{};
			if constexpr (!std::is_same_v<Metric, NoMetric>) weight = Metric(1);
			i = Base::insert(Pair(Key(key), Value()), weight, false);
		}
		return i->value;
	}
};
