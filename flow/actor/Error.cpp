// Error: names and descriptions from the table, the tracing of system errors (codes 3000-5999)
// where they are created, and the --crash abort.
#include "flow/actor/Error.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "flow/actor/ErrorCodeTable.h"
#include "flow/trace/Trace.h"

bool g_crashOnError = false;

const char* Error::name() const {
	auto entry = errorCodeTable().find(code_);
	return entry ? entry->name : "UNKNOWN_ERROR";
}

const char* Error::what() const {
	auto entry = errorCodeTable().find(code_);
	return entry ? entry->description : "UNKNOWN_ERROR";
}

void Error::init() {
	errorCodeTable();
}

bool Error::isDiskError() const {
	return code_ == error_code_io_error || code_ == error_code_io_timeout;
}

// Adds the message of the standard-library exception being handled on this thread, if any.
static void addStdExceptionDetail(BaseTraceEvent& event) {
	auto current = std::current_exception();
	if (!current) return;
	try {
		std::rethrow_exception(current);
	} catch (const std::exception& e) {
		event.detail("StdException", e.what());
	} catch (...) {
	}
}

void Error::reportSystemError() const {
	{
		TraceEvent event(SevError, "SystemError");
		event.error(*this);
		if (code_ == error_code_unknown_error) addStdExceptionDetail(event);
	}
	if (g_crashOnError) {
		std::cout.flush();
		std::cerr.flush();
		fflush(nullptr);
		flushTraceLog();
		std::abort();
	}
}

Error currentError() {
	std::exception_ptr current = std::current_exception();
	if (!current) return internal_error();
	try {
		std::rethrow_exception(current);
	} catch (const Error& e) {
		return e;
	} catch (...) {
		return unknown_error();
	}
}

Error Error::fromUnvalidatedCode(int code) {
	if (unsigned(code) > 30000) {
		Error unknown;
		unknown.code_ = error_code_unknown_error;
		TraceEvent(SevWarn, "ConvertedUnvalidatedErrorCode").error(unknown).detail("OriginalCode", code);
		return unknown;
	}
	Error e;
	e.code_ = uint16_t(code);
	return e;
}

AttributeNotFoundError::AttributeNotFoundError(std::string key)
    : Error(error_code_attribute_not_found), key(std::move(key)) {}
