// Error: the one exception type of the system, a 16-bit code from the error table and 16 bits of
// flags (bit 0: raised by a fault-injection site). Thrown, stored and sent by value; only the code
// travels over the wire. Also the error_code_<name> constants and <name>() makers of every row.
#pragma once

#include <cstdint>
#include <string>

class Error {
public:
	// 0xFFFF means "no error held"; 0xFFFD and 0xFFFE are state marks of futures, never errors.
	static constexpr uint16_t noCode = 0xFFFF;

	Error() = default;
	// Codes 3000-5999 are system errors: they are traced where created, and abort under --crash.
	explicit Error(int code) : code_(uint16_t(code)) {
		if (code >= 3000 && code <= 5999) [[unlikely]]
			reportSystemError();
	}

	// For a code that was not checked against the table (read from a peer or a file): anything
	// above 30000, negative values included, becomes unknown_error with a warning.
	static Error fromUnvalidatedCode(int code);
	// Builds the name/description table now rather than at the first name()/what().
	static void init();

	int code() const { return code_; }
	const char* name() const;
	const char* what() const;
	bool isValid() const { return code_ != noCode; }

	bool isInjectedFault() const { return flags_ & injectedFaultFlag; }
	Error asInjectedFault() const {
		Error e = *this;
		e.flags_ |= injectedFaultFlag;
		return e;
	}
	bool isDiskError() const;

	bool operator==(const Error& other) const { return code_ == other.code_; }

private:
	static constexpr uint16_t injectedFaultFlag = 1;

	void reportSystemError() const;

	uint16_t code_ = noCode;
	uint16_t flags_ = 0;
};

// Set by the tools' "--crash" option: creating a system error then flushes and aborts.
extern bool g_crashOnError;

// attribute_not_found, carrying the name of the attribute that was looked for.
class AttributeNotFoundError : public Error {
public:
	explicit AttributeNotFoundError(std::string key);
	const std::string& getKey() const { return key; }

private:
	std::string key;
};

#define ERROR_CODE(name, number, description) inline constexpr int error_code_##name = number;
#include "flow/actor/ErrorCodes.h"

// internal_error() records where it was called; see Assert.h.
#define ERROR_CODE(name, number, description)                                                                          \
	inline Error name() {                                                                                              \
		return Error(error_code_##name);                                                                               \
	}
#define ERROR_CODE_AT(name, number, description)
#include "flow/actor/ErrorCodes.h"

// Cancellation of an actor is the table's operation_cancelled under a second spelling.
inline constexpr int error_code_actor_cancelled = error_code_operation_cancelled;
inline Error actor_cancelled() {
	return operation_cancelled();
}

// The exception being handled, as an Error: an Error is itself, anything else (a library's
// std::exception, std::bad_alloc, a thrown int) is unknown_error, traced with the exception's
// message. Every handler in an actor catches all and calls this, so that a library's exception
// reaches the handler instead of skipping it:  catch (...) { err = currentError(); }
// A subclass such as AttributeNotFoundError comes back as its plain Error; a handler that needs
// its extra fields catches it by its own type first. Outside a handler it gives internal_error.
Error currentError();

Error internalErrorAt(const char* file, int line);
#define internal_error() internalErrorAt(__FILE__, __LINE__)
