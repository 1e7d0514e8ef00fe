// Streams: any number of values from producers (PromiseStream<T>) to one consumer
// (FutureStream<T>), then at most one final error; end_of_stream ends a stream normally. The
// shared state NotifiedQueue<T> queues values that nobody has taken yet. Network thread only.
#pragma once

#include <optional>
#include <utility>

#include "flow/actor/Assert.h"
#include "flow/util/Deque.h"
#include "flow/actor/Error.h"
#include "flow/memory/FastAlloc.h"
#include "flow/actor/Future.h"
#include "flow/util/Void.h"

// The node of a stream's single waiter; `next` is the stream it waits on.
template <class T>
class SingleCallback {
public:
	SingleCallback<T>* next;

	virtual void fire(const T&) {}
	virtual void fire(T&&) {}
	virtual void error(Error) {}
	virtual void ringEmptied() {}

	// Leaves the stream, which then drops the future reference this waiter held. A stream that
	// does not point back at this waiter is left alone.
	void remove() {
		ASSERT(next->next == this);
		if (next->next != this) [[unlikely]]
			return;
		next->next = next;
		next->ringEmptied();
	}

protected:
	~SingleCallback() = default;
};

template <class T>
class NotifiedQueue : public SingleCallback<T>, public FastAllocated<NotifiedQueue<T>> {
public:
	int promises;
	int futures;

	NotifiedQueue(int promises, int futures) : promises(promises), futures(futures) { this->next = this; }
	NotifiedQueue(const NotifiedQueue&) = delete;
	NotifiedQueue& operator=(const NotifiedQueue&) = delete;
	// The promises go first (their waiters see broken_promise), then the queued values, oldest
	// first (a queued future dropped here may cancel its actor).
	virtual ~NotifiedQueue() {
		onError.reset();
		onEmpty.reset();
	}

	bool isReady() const { return !queue.empty() || isEnded(); }
	bool isEnded() const { return finalError.isValid(); }
	const Error& getError() const { return finalError; }
	uint32_t size() const { return queue.size(); }

	// A value for a waiting consumer is handed over at once and never queued; after the final
	// error values are dropped.
	void send(const T& value) {
		if (isEnded()) return;
		if (this->next != this)
			this->next->fire(value);
		else
			queue.emplace_back(value);
	}
	void send(T&& value) {
		if (isEnded()) return;
		if (this->next != this)
			this->next->fire(std::move(value));
		else
			queue.emplace_back(std::move(value));
	}

	// The first error ends the stream; later ones are ignored.
	void sendError(const Error& err) {
		if (isEnded()) return;
		finalError = err;
		if (err.code() != error_code_end_of_stream && err.code() != error_code_broken_promise && onError) {
			ASSERT(onError->canBeSet());
			if (onError->canBeSet()) onError->sendError(err);
		}
		if (this->next != this) this->next->error(err);
	}

	// Takes the oldest value; callers pop only a ready stream. Draining the queue fulfils
	// (and clears) the onEmpty promise.
	virtual T pop() {
		if (queue.empty()) {
			if (isEnded()) throw finalError;
			UNREACHABLE();
		}
		T value = std::move(queue.front());
		queue.pop_front();
		if (onEmpty && queue.empty()) {
			Promise<Void> drained = std::move(*onEmpty);
			onEmpty.reset();
			drained.send(Void());
		}
		return value;
	}

	// Ready once every value sent so far has been taken.
	Future<Void> whenEmpty() {
		if (queue.empty()) return Void();
		if (!onEmpty) onEmpty.emplace();
		return onEmpty->getFuture();
	}
	// Fails with the stream's final error unless it ends with end_of_stream or broken_promise.
	Future<Void> whenError() {
		if (isEnded()) {
			if (finalError.code() == error_code_end_of_stream || finalError.code() == error_code_broken_promise)
				return Never();
			return finalError;
		}
		if (!onError) onError.emplace();
		return onError->getFuture();
	}

	// The consumer's future reference passes to the waiter. A second waiter is refused.
	void addCallbackAndDropFutureRef(SingleCallback<T>* cb) {
		ASSERT(SingleCallback<T>::next == this);
		if (SingleCallback<T>::next != this) [[unlikely]]
			throw internal_error();
		cb->next = this;
		this->next = cb;
	}

	void addPromiseRef() { ++promises; }
	void addFutureRef() { ++futures; }
	void dropPromiseRef() {
		if (--promises) return;
		if (futures == 0) return destroy();
		// Stays alive for its futures; a waiter's error path may drop the last of them.
		sendError(broken_promise());
	}
	void dropFutureRef() {
		if (--futures) return;
		if (promises)
			cancel();
		else
			destroy();
	}

	virtual void destroy() { delete this; }
	virtual void cancel() {}

	void fire(const T&) override { ASSERT(false); }
	void fire(T&&) override { ASSERT(false); }
	void ringEmptied() override { dropFutureRef(); }

private:
	Deque<T> queue;
	std::optional<Promise<Void>> onEmpty;
	Error finalError;
	std::optional<Promise<Void>> onError;
};

// The consumer's handle: one future reference on a stream, or null.
template <class T>
class FutureStream {
public:
	FutureStream() : queue(nullptr) {}
	explicit FutureStream(NotifiedQueue<T>* adopted) : queue(adopted) {}
	FutureStream(const FutureStream& other) : queue(other.queue) {
		if (queue) queue->addFutureRef();
	}
	FutureStream(FutureStream&& other) noexcept : queue(std::exchange(other.queue, nullptr)) {}
	~FutureStream() {
		if (queue) queue->dropFutureRef();
	}
	FutureStream& operator=(FutureStream other) noexcept {
		std::swap(queue, other.queue);
		return *this;
	}

	bool isValid() const { return queue != nullptr; }
	bool isReady() const { return queue->isReady(); }
	bool isError() const { return queue->size() == 0 && queue->isEnded(); }
	Error getError() const {
		ASSERT(queue->isEnded());
		return queue->getError();
	}
	T pop() { return queue->pop(); }

	NotifiedQueue<T>* getPtr() const { return queue; }
	// Makes `cb` the stream's waiter, handing it this handle's reference.
	void addCallbackAndClear(SingleCallback<T>* cb) {
		queue->addCallbackAndDropFutureRef(cb);
		queue = nullptr;
	}

	bool operator==(const FutureStream& other) const { return queue == other.queue; }

private:
	NotifiedQueue<T>* queue;
};

// A producer's handle: one promise reference on a stream.
template <class T>
class PromiseStream {
public:
	PromiseStream() : queue(new NotifiedQueue<T>(1, 0)) {}
	PromiseStream(const PromiseStream& other) : queue(other.queue) {
		if (queue) queue->addPromiseRef();
	}
	PromiseStream(PromiseStream&& other) noexcept : queue(std::exchange(other.queue, nullptr)) {}
	~PromiseStream() {
		if (queue) queue->dropPromiseRef();
	}
	PromiseStream& operator=(PromiseStream other) noexcept {
		std::swap(queue, other.queue);
		return *this;
	}

	void send(const T& value) const { queue->send(value); }
	void send(T&& value) const { queue->send(std::move(value)); }
	void sendError(const Error& err) const { queue->sendError(err); }
	FutureStream<T> getFuture() const {
		queue->addFutureRef();
		return FutureStream<T>(queue);
	}
	Future<Void> whenEmpty() const { return queue->whenEmpty(); }
	Future<Void> whenError() const { return queue->whenError(); }

	bool isValid() const { return queue != nullptr; }
	NotifiedQueue<T>* getPtr() const { return queue; }

private:
	NotifiedQueue<T>* queue;
};
