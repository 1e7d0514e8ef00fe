// NonCopyable: base class for objects whose identity matters (receivers, counters, connection
// records), so that an accidental copy is a compile error.
#pragma once

class NonCopyable {
protected:
	NonCopyable() = default;
	~NonCopyable() = default;

public:
	NonCopyable(const NonCopyable&) = delete;
	NonCopyable& operator=(const NonCopyable&) = delete;
};
