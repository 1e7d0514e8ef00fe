// Optional<T>: a value that may be absent. Reading an absent value is an assertion failure that no
// knob can switch off.
#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "flow/actor/Assert.h"

template <class T>
class Reference;

namespace optional_detail {
template <class T>
struct IsPointerLike : std::is_pointer<T> {};
template <class T>
struct IsPointerLike<Reference<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<Optional<T>> : std::true_type {};
} // namespace optional_detail

template <class T>
class Optional {
public:
	using ValueType = T;

	Optional() = default;
	Optional(std::nullopt_t) {}
	template <class U = T>
	requires std::is_constructible_v<T, U&&> &&
	    (!std::is_same_v<std::remove_cvref_t<U>, Optional>)&&(!std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
	        Optional(U&& value)
	    : impl(std::forward<U>(value)) {}

	bool present() const { return impl.has_value(); }
	explicit operator bool() const { return present(); }

	const T& get() const& {
		UNSTOPPABLE_ASSERT(impl.has_value());
		return *impl;
	}
	T& get() & {
		UNSTOPPABLE_ASSERT(impl.has_value());
		return *impl;
	}
	T&& get() && {
		UNSTOPPABLE_ASSERT(impl.has_value());
		return std::move(*impl);
	}
	const T* operator->() const { return &get(); }
	T* operator->() { return &get(); }
	const T& operator*() const& { return get(); }
	T& operator*() & { return get(); }

	template <class U>
	T orDefault(U&& defaultValue) const& {
		return impl.has_value() ? *impl : T(std::forward<U>(defaultValue));
	}

	template <class... Args>
	T& emplace(Args&&... args) {
		return impl.emplace(std::forward<Args>(args)...);
	}
	void reset() { impl.reset(); }

	// map(f): Optional of f's result, absent when this is absent. When T is a pointer or a
	// Reference, f may also be a member of the pointee; a null pointer then gives absent.
	template <class F, class... Args>
	auto map(F&& f, Args&&... args) const& {
		using R = std::remove_cvref_t<decltype(apply(std::forward<F>(f), std::forward<Args>(args)...))>;
		if (!readable<F>()) return Optional<R>();
		return Optional<R>(apply(std::forward<F>(f), std::forward<Args>(args)...));
	}

	// flatMap(f): f returns an Optional; absent when this is absent (or a null pointer is held).
	template <class F, class... Args>
	auto flatMap(F&& f, Args&&... args) const& {
		using R = std::remove_cvref_t<decltype(apply(std::forward<F>(f), std::forward<Args>(args)...))>;
		static_assert(optional_detail::IsOptional<R>::value, "flatMap needs a function returning an Optional");
		if (!readable<F>()) return R();
		return R(apply(std::forward<F>(f), std::forward<Args>(args)...));
	}

	bool operator==(const Optional& other) const = default;
	auto operator<=>(const Optional& other) const requires std::three_way_comparable<T> { return impl <=> other.impl; }

	// The hash of an absent value is 0.
	size_t hash() const { return impl.has_value() ? std::hash<T>()(*impl) : 0; }

private:
	template <class F>
	static constexpr bool reachesPointee() {
		return optional_detail::IsPointerLike<T>::value && std::is_member_pointer_v<std::remove_cvref_t<F>>;
	}
	template <class F>
	bool readable() const {
		if (!impl.has_value()) return false;
		if constexpr (reachesPointee<F>())
			return bool(*impl);
		else
			return true;
	}
	template <class F, class... Args>
	decltype(auto) apply(F&& f, Args&&... args) const {
		if constexpr (reachesPointee<F>())
			return std::invoke(std::forward<F>(f), **impl, std::forward<Args>(args)...);
		else
			return std::invoke(std::forward<F>(f), *impl, std::forward<Args>(args)...);
	}

	std::optional<T> impl;
};

template <class T>
struct std::hash<Optional<T>> {
	size_t operator()(const Optional<T>& o) const { return o.hash(); }
};
