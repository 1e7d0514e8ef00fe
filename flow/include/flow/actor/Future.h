// Futures and promises: the single-assignment shared state SAV<T>, the ring of Callback<T> nodes
// waiting on it, and the Future<T>/Promise<T> handles. Network thread only: plain counts, no locks.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/memory/FastAlloc.h"

// Marker value: a future made from it, or a promise sent it, will never become ready.
struct Never {};

// A node of a state's callback ring. Each node takes itself out of the ring when it fires.
template <class T>
class Callback {
public:
	Callback<T>* prev;
	Callback<T>* next;

	virtual void fire(const T&) {}
	virtual void fire(T&&) {}
	virtual void error(Error) {}
	// Called on the ring's head when its last callback has left.
	virtual void ringEmptied() {}

	// Puts this node at the front of the ring headed by `head`.
	void insertAfter(Callback<T>* head) {
		prev = head;
		next = head->next;
		head->next->prev = this;
		head->next = this;
	}

	void remove() {
		next->prev = prev;
		prev->next = next;
		if (prev == next) next->ringEmptied();
	}

protected:
	~Callback() = default;
};

// The shared state of a future and its promises; also the head of its own callback ring. The
// code of `errorState` is the state: unset, never, value set, or the code of the error held.
template <class T>
class SAV : public Callback<T>, public FastAllocated<SAV<T>> {
public:
	static constexpr uint16_t unsetCode = 0xFFFD;
	static constexpr uint16_t neverCode = 0xFFFE;
	static constexpr uint16_t setCode = 0xFFFF;

	int promises;
	// Future handles, plus one while the ring holds any callback.
	int futures;

	SAV(int promises, int futures) : promises(promises), futures(futures), errorState(unsetCode) {
		this->prev = this->next = this;
	}
	virtual ~SAV() {
		if (isSet() && !isError()) value_.~T();
	}
	SAV(const SAV&) = delete;
	SAV& operator=(const SAV&) = delete;

	bool isSet() const { return int16_t(errorState.code()) >= -1; }
	bool isError() const { return int16_t(errorState.code()) >= 0; }
	bool canBeSet() const { return errorState.code() == unsetCode; }
	bool isNever() const { return errorState.code() == neverCode; }
	const Error& getError() const { return errorState; }

	const T& get() const {
		UNSTOPPABLE_ASSERT(isSet());
		if (isError()) throw errorState;
		return value_;
	}

	// Every set refuses a state that is already set, even when DISABLE_ASSERTS lets the
	// assertion pass: a second value must never overwrite the first.
	template <class U>
	void send(U&& value) {
		ASSERT(canBeSet());
		if (!canBeSet()) [[unlikely]]
			return;
		::new (&value_) T(std::forward<U>(value));
		fireValue();
	}

	void sendError(const Error& err) {
		ASSERT(canBeSet() && int16_t(err.code()) > 0);
		if (!(canBeSet() && int16_t(err.code()) > 0)) [[unlikely]]
			return;
		fireError(err);
	}

	void sendNever() {
		ASSERT(canBeSet());
		if (canBeSet()) [[likely]]
			errorState = Error(neverCode);
	}

	template <class U>
	void sendAndDropPromiseRef(U&& value) {
		ASSERT(canBeSet());
		if (!canBeSet()) [[unlikely]]
			return dropPromiseRef();
		if (promises == 1 && futures == 0) return destroy();
		::new (&value_) T(std::forward<U>(value));
		finishSendAndDropPromiseRef();
	}

	void sendErrorAndDropPromiseRef(const Error& err) {
		ASSERT(canBeSet() && int16_t(err.code()) > 0);
		if (!(canBeSet() && int16_t(err.code()) > 0)) [[unlikely]]
			return dropPromiseRef();
		if (promises == 1 && futures == 0) return destroy();
		fireError(err);
		releasePromiseRef();
	}

	void sendNeverAndDropPromiseRef() {
		ASSERT(canBeSet());
		if (canBeSet()) [[likely]]
			errorState = Error(neverCode);
		releasePromiseRef();
	}

	// For a value already constructed in place (valueStorage()) by a finishing actor.
	void finishSendAndDropPromiseRef() {
		fireValue();
		releasePromiseRef();
	}

	void addPromiseRef() { ++promises; }
	void addFutureRef() { ++futures; }

	void dropPromiseRef() {
		if (promises != 1) {
			--promises;
			return;
		}
		if (futures == 0) {
			promises = 0;
			return destroy();
		}
		if (canBeSet()) {
			fireError(broken_promise());
			ASSERT(promises == 1);
		}
		promises = 0;
		if (futures == 0) destroy();
	}

	void dropFutureRef() {
		if (--futures) return;
		if (promises)
			cancel();
		else
			destroy();
	}

	// The first callback takes over the waiting future's reference for the whole ring; later
	// ones drop theirs (the ring already holds one, so the count cannot reach 0 here).
	void addCallbackAndDropFutureRef(Callback<T>* cb) {
		if (this->next != this) --futures;
		cb->insertAfter(this);
	}

	// Raw storage for a value that a finishing actor constructs before finishSendAndDropPromiseRef.
	void* valueStorage() { return &value_; }

	virtual void destroy() { delete this; }
	// Run when the last future goes while a promise remains; actors cancel themselves.
	virtual void cancel() {}

	// The head is never fired: the firing loops stop at it.
	using Callback<T>::fire;
	void fire(const T&) override { ASSERT(false); }
	void ringEmptied() override { dropFutureRef(); }

private:
	void fireValue() {
		errorState = Error(setCode);
		while (this->next != this)
			this->next->fire(value_);
	}
	void fireError(const Error& err) {
		errorState = err;
		while (this->next != this)
			this->next->error(errorState);
	}
	void releasePromiseRef() {
		if (!--promises && !futures) destroy();
	}

	union {
		T value_;
	};
	Error errorState;
};

// The read side: one future reference on a state, or null.
template <class T>
class Future {
public:
	using Element = T;

	Future() : sav(nullptr) {}
	Future(const Future& other) : sav(other.sav) {
		if (sav) sav->addFutureRef();
	}
	Future(Future&& other) noexcept : sav(std::exchange(other.sav, nullptr)) {}
	Future(const T& value) : sav(new SAV<T>(0, 1)) { sav->send(value); }
	Future(T&& value) : sav(new SAV<T>(0, 1)) { sav->send(std::move(value)); }
	Future(const Error& err) requires(!std::is_same_v<T, Error>) : sav(new SAV<T>(0, 1)) { sav->sendError(err); }
	Future(Never) : sav(new SAV<T>(0, 1)) { sav->sendNever(); }
	// Adopts one future reference that the caller already counted.
	explicit Future(SAV<T>* adopted) : sav(adopted) {}
	~Future() {
		if (sav) sav->dropFutureRef();
	}

	Future& operator=(const Future& other) {
		SAV<T>* old = std::exchange(sav, other.sav);
		if (sav) sav->addFutureRef();
		if (old) old->dropFutureRef();
		return *this;
	}
	// Assigning a future on the same state keeps both references (each handle drops its own).
	Future& operator=(Future&& other) noexcept {
		if (sav != other.sav) {
			SAV<T>* old = std::exchange(sav, std::exchange(other.sav, nullptr));
			if (old) old->dropFutureRef();
		}
		return *this;
	}

	bool isValid() const { return sav != nullptr; }
	bool isReady() const { return sav->isSet(); }
	bool isError() const { return sav->isError(); }
	const T& get() const { return sav->get(); }
	Error getError() const {
		ASSERT(isError());
		return sav->getError();
	}
	// Runs the state's cancel whatever the counts: a running actor is cancelled.
	void cancel() const {
		if (sav) sav->cancel();
	}

	int getFutureReferenceCount() const { return sav->futures; }
	int getPromiseReferenceCount() const { return sav->promises; }
	SAV<T>* getPtr() const { return sav; }
	// Hands this handle's reference to the caller; the handle becomes null.
	SAV<T>* extractPtr() { return std::exchange(sav, nullptr); }
	// Moves this handle's reference into the state's ring with `cb` at its front.
	void addCallbackAndClear(Callback<T>* cb) { extractPtr()->addCallbackAndDropFutureRef(cb); }

	bool operator==(const Future& other) const { return sav == other.sav; }

private:
	SAV<T>* sav;
};

// The write side: one promise reference on a state, or null once moved from.
template <class T>
class Promise {
public:
	Promise() : sav(new SAV<T>(1, 0)) {}
	Promise(const Promise& other) : sav(other.sav) {
		if (sav) sav->addPromiseRef();
	}
	Promise(Promise&& other) noexcept : sav(std::exchange(other.sav, nullptr)) {}
	~Promise() {
		if (sav) sav->dropPromiseRef();
	}

	Promise& operator=(const Promise& other) {
		SAV<T>* old = std::exchange(sav, other.sav);
		if (sav) sav->addPromiseRef();
		if (old) old->dropPromiseRef();
		return *this;
	}
	Promise& operator=(Promise&& other) noexcept {
		if (sav != other.sav) {
			SAV<T>* old = std::exchange(sav, std::exchange(other.sav, nullptr));
			if (old) old->dropPromiseRef();
		}
		return *this;
	}

	template <class U>
	void send(U&& value) const {
		sav->send(std::forward<U>(value));
	}
	void send(Never) const { sav->sendNever(); }
	void sendError(const Error& err) const { sav->sendError(err); }
	Future<T> getFuture() const {
		sav->addFutureRef();
		return Future<T>(sav);
	}

	bool isValid() const { return sav != nullptr; }
	bool isSet() const { return sav->isSet(); }
	bool canBeSet() const { return sav->canBeSet(); }
	int getFutureReferenceCount() const { return sav->futures; }
	int getPromiseReferenceCount() const { return sav->promises; }
	SAV<T>* getPtr() const { return sav; }

private:
	SAV<T>* sav;
};
