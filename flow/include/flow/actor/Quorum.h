// quorum(): a future that becomes ready with the n-th value among its inputs and fails with the
// first error that arrives before it. One allocation holds the result's shared state and one
// callback per input; each input that completes drops one promise reference of it.
#pragma once

#include <new>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/memory/FastAlloc.h"
#include "flow/actor/Future.h"
#include "flow/util/Void.h"

template <class T>
class Quorum;

template <class T>
class QuorumCallback final : public Callback<T> {
public:
	explicit QuorumCallback(Quorum<T>* head) : head(head) { this->next = nullptr; }
	~QuorumCallback() = default;

	bool linked() const { return this->next != nullptr; }
	void unlink() {
		this->remove();
		this->next = nullptr;
	}

	void fire(const T&) override {
		unlink();
		head->oneValue();
	}
	void error(Error e) override {
		unlink();
		head->oneError(e);
	}

private:
	Quorum<T>* head;
};

template <class T>
class Quorum final : public SAV<Void> {
public:
	static Quorum* create(int count, int required) {
		void* mem = allocateFast(bytesFor(count));
		auto* q = new (mem) Quorum(count, required);
		for (int i = 0; i < count; ++i)
			new (&q->callbacks()[i]) QuorumCallback<T>(q);
		return q;
	}

	QuorumCallback<T>* callbacks() { return reinterpret_cast<QuorumCallback<T>*>(this + 1); }

	void oneValue() {
		if (promises == antiQuorum && canBeSet())
			sendAndDropPromiseRef(Void());
		else
			dropPromiseRef();
	}
	void oneError(const Error& e) {
		if (canBeSet())
			sendErrorAndDropPromiseRef(e);
		else
			dropPromiseRef();
	}

	// The returned future went away while inputs were pending.
	void cancel() override {
		int unlinked = 0;
		for (int i = 0; i < count; ++i) {
			if (callbacks()[i].linked()) {
				callbacks()[i].unlink();
				++unlinked;
			}
		}
		if (canBeSet()) sendError(operation_cancelled());
		while (unlinked--)
			dropPromiseRef();
	}

	void destroy() override {
		int bytes = bytesFor(count);
		for (int i = 0; i < count; ++i)
			callbacks()[i].~QuorumCallback<T>();
		this->~Quorum();
		freeFast(bytes, this);
	}

private:
	Quorum(int count, int required) : SAV<Void>(count, 1), antiQuorum(count - required + 1), count(count) {}
	static int bytesFor(int count) { return int(sizeof(Quorum) + count * sizeof(QuorumCallback<T>)); }

	int antiQuorum;
	int count;
};

template <class T>
Future<Void> quorum(const std::vector<Future<T>>& results, int n) {
	int itemCount = int(results.size());
	ASSERT(n >= 0 && n <= itemCount);
	Quorum<T>* q = Quorum<T>::create(itemCount, n);
	if (n == 0) q->send(Void());
	for (int i = 0; i < itemCount; ++i) {
		const Future<T>& input = results[i];
		if (!input.isReady()) {
			Future<T> held = input;
			held.addCallbackAndClear(&q->callbacks()[i]);
		} else if (input.isError()) {
			q->oneError(input.getError());
		} else {
			q->oneValue();
		}
	}
	return Future<Void>(static_cast<SAV<Void>*>(q));
}
