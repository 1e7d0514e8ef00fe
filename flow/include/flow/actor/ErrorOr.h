// ErrorOr<T>: a value or an Error, the shape of every network reply. A default one holds
// default_error_or (1035).
#pragma once

#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/util/Optional.h"

template <class T>
class ErrorOr {
public:
	using ValueType = T;

	ErrorOr() : value(std::in_place_index<0>, default_error_or()) {}
	ErrorOr(const Error& error) : value(std::in_place_index<0>, error) {}
	template <class U = T>
	requires std::is_constructible_v<T, U&&> &&
	    (!std::is_same_v<std::remove_cvref_t<U>, ErrorOr>)&&(!std::is_base_of_v<Error, std::remove_cvref_t<U>>)
	        ErrorOr(U&& v)
	    : value(std::in_place_index<1>, std::forward<U>(v)) {}

	bool isError() const { return value.index() == 0; }
	bool present() const { return value.index() == 1; }

	const T& get() const& {
		UNSTOPPABLE_ASSERT(present());
		return std::get<1>(value);
	}
	T& get() & {
		UNSTOPPABLE_ASSERT(present());
		return std::get<1>(value);
	}
	T&& get() && {
		UNSTOPPABLE_ASSERT(present());
		return std::get<1>(std::move(value));
	}
	const Error& getError() const {
		UNSTOPPABLE_ASSERT(isError());
		return std::get<0>(value);
	}

	// map(f, args...): ErrorOr of what f gives. f is a function of the value, a pointer to a data
	// member, or a pointer to a member function called with args. A held error passes through.
	// When T is a pointer or a Reference, members are read from the pointee and a null pointer
	// yields default_error_or.
	template <class F, class... Args>
	auto map(F&& f, Args&&... args) const& {
		using R = std::remove_cvref_t<decltype(apply(std::forward<F>(f), std::forward<Args>(args)...))>;
		if (auto error = failure<F>()) return ErrorOr<R>(*error);
		return ErrorOr<R>(apply(std::forward<F>(f), std::forward<Args>(args)...));
	}

	// flatMap(f, args...): as map, but f gives an ErrorOr, which becomes the result unchanged.
	template <class F, class... Args>
	auto flatMap(F&& f, Args&&... args) const& {
		using R = std::remove_cvref_t<decltype(apply(std::forward<F>(f), std::forward<Args>(args)...))>;
		if (auto error = failure<F>()) return R(*error);
		return R(apply(std::forward<F>(f), std::forward<Args>(args)...));
	}

private:
	template <class F>
	static constexpr bool reachesPointee() {
		return optional_detail::IsPointerLike<T>::value && std::is_member_pointer_v<std::remove_cvref_t<F>>;
	}
	// The error the result carries without consulting f, if any.
	template <class F>
	Optional<Error> failure() const {
		if (isError()) return std::get<0>(value);
		if constexpr (reachesPointee<F>())
			if (!std::get<1>(value)) return default_error_or();
		return {};
	}
	template <class F, class... Args>
	decltype(auto) apply(F&& f, Args&&... args) const {
		if constexpr (reachesPointee<F>())
			return std::invoke(std::forward<F>(f), *std::get<1>(value), std::forward<Args>(args)...);
		else
			return std::invoke(std::forward<F>(f), std::get<1>(value), std::forward<Args>(args)...);
	}

	std::variant<Error, T> value;
};
