// Named boolean types: one distinct type per flag, so that a call reads `f(Snapshot::True)` rather
// than `f(true)` and two flags cannot be swapped silently. Declare one with BOOLEAN_PARAM(Name);
// it converts explicitly from bool and implicitly to bool.
#pragma once

#define BOOLEAN_PARAM(ParamName)                                                                                       \
	class ParamName {                                                                                                  \
	public:                                                                                                            \
		constexpr explicit ParamName(bool value) : value(value) {}                                                     \
		constexpr operator bool() const { return value; }                                                              \
		static const ParamName True, False;                                                                            \
                                                                                                                       \
	private:                                                                                                           \
		bool value;                                                                                                    \
	};                                                                                                                 \
	inline constexpr ParamName ParamName::True(true);                                                                  \
	inline constexpr ParamName ParamName::False(false)
