// ThreadSafeQueue: a lock-free queue with many producers and one consumer. Besides passing
// values it lets the consumer declare that it is about to sleep (canSleep) and tells the one
// producer that finds it asleep that it must wake it (push returns true).
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

#include "flow/actor/Assert.h"
#include "flow/memory/FastAlloc.h"
#include "flow/util/Optional.h"

template <class T>
class ThreadSafeQueue {
public:
	ThreadSafeQueue() : head(&stub), tail(&stub) {}
	ThreadSafeQueue(const ThreadSafeQueue&) = delete;
	ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;
	~ThreadSafeQueue() {
		while (pop().present()) {
		}
	}

	// Any thread. True when the consumer had marked itself asleep: the caller must wake it.
	bool push(T value) {
		static_assert(sizeof(Node) <= 64, "queue nodes come from the 64-byte allocator");
		Node* node = new (FastAllocator<64>::allocate()) Node(std::move(value));
		return link(node) == &sleepToken;
	}

	// Consumer only: the oldest value, or nothing.
	Optional<T> pop() {
		Link* node = advance();
		if (node == &sleepToken) {
			sleeping = false;
			node = advance();
			ASSERT(node != &sleepToken);
		}
		if (!node) return Optional<T>();
		return take(node);
	}

	// Consumer only: true when the queue is empty; the consumer is then marked asleep, so the
	// next producer is told to wake it.
	bool canSleep() {
		if (sleeping || !looksEmpty()) return false;
		Link* previous = link(&sleepToken);
		sleeping = true;
		return previous == &stub;
	}

	// Consumer only: true when no value is linked in (a producer may be about to link one). The
	// cheap test the consumer polls with before it pops.
	bool looksEmpty() const { return tail == &stub && !stub.next.load(std::memory_order_acquire); }

private:
	struct Link {
		std::atomic<Link*> next{nullptr};
	};
	struct Node : Link {
		explicit Node(T&& value) : value(std::move(value)) {}
		T value;
	};

	// Appends `node` (whose next pointer becomes null) and returns the node before it. The
	// exchange on head publishes the null; the release store publishes the node's value.
	Link* link(Link* node) {
		node->next.store(nullptr, std::memory_order_relaxed);
		Link* previous = head.exchange(node, std::memory_order_acq_rel);
		previous->next.store(node, std::memory_order_release);
		return previous;
	}

	// Moves tail past the oldest linked node and returns that node; null when none is linked
	// yet. The stub is skipped, and appended again when it would be the last node left.
	Link* advance() {
		Link* node = tail;
		Link* next = node->next.load(std::memory_order_acquire);
		if (node == &stub) {
			if (!next) return nullptr;
			tail = next;
			node = next;
			next = node->next.load(std::memory_order_acquire);
		}
		if (!next) {
			// A producer has exchanged head but not linked its node yet.
			if (node != head.load(std::memory_order_acquire)) return nullptr;
			link(&stub);
			next = node->next.load(std::memory_order_acquire);
			if (!next) return nullptr;
		}
		tail = next;
		return node;
	}

	Optional<T> take(Link* link) {
		ASSERT(link != &stub);
		Node* node = static_cast<Node*>(link);
		Optional<T> value(std::move(node->value));
		node->~Node();
		FastAllocator<64>::release(node);
		return value;
	}

	// Producers exchange head and write the next pointer of the stub or the token they follow;
	// the consumer polls tail and the stub. Padding keeps each a cache line apart from the next,
	// so that neither side steals a line the other is working on. (Padding, not alignas: a queue
	// may live in a coroutine frame, which is not over-aligned.)
	static constexpr size_t cacheLine = 64;
	std::atomic<Link*> head;
	char headPadding[cacheLine - sizeof(std::atomic<Link*>)];
	Link* tail;
	char tailPadding[cacheLine - sizeof(Link*)];
	Link stub;
	char stubPadding[cacheLine - sizeof(Link)];
	Link sleepToken;
	bool sleeping = false;
};
