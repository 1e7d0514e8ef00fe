// Tests of Error and the error-code table: every row, the fixed descriptions, unknown codes, the
// tracing of system errors and the --crash abort.
#include "flow/actor/Error.h"

#include <csignal>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "flow/actor/ErrorCodeTable.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

namespace {

struct Row {
	int code;
	const char* name;
	const char* description;
};

constexpr Row tableRows[] = {
#define ERROR_CODE(name, number, description) {number, #name, description},
#include "flow/actor/ErrorCodes.h"
};

#define ERROR_CODE(name, number, description) static_assert(error_code_##name == number);
#include "flow/actor/ErrorCodes.h"
static_assert(error_code_actor_cancelled == 1101);
static_assert(sizeof(Error) == 4);

struct MakerRow {
	int code;
	Error (*maker)();
};
constexpr MakerRow makerRows[] = {
#define ERROR_CODE(name, number, description) {number, &name},
#define ERROR_CODE_AT(name, number, description)
#include "flow/actor/ErrorCodes.h"
    {1101, &actor_cancelled},
};

// Descriptions that tools print and that other programs match on.
constexpr Row fixedDescriptions[] = {
    {0, "success", "Success"},
    {1, "end_of_stream", "End of stream"},
    {1000, "operation_failed", "Operation failed"},
    {1004, "timed_out", "Operation timed out"},
    {1006, "all_alternatives_failed", "All alternatives failed"},
    {1007, "transaction_too_old", "Transaction is too old to perform reads or be committed"},
    {1009, "future_version", "Request for future version"},
    {1020, "not_committed", "Transaction not committed due to conflict with another transaction"},
    {1021, "commit_unknown_result", "Transaction may or may not have committed"},
    {1022, "commit_unknown_result_fatal",
     "Idempotency id for transaction may have expired, so the commit status of the transaction cannot be determined"},
    {1025, "transaction_cancelled", "Operation aborted because the transaction was cancelled"},
    {1026, "connection_failed", "Network connection failed"},
    {1027, "coordinators_changed", "Coordination servers have changed"},
    {1028, "new_coordinators_timed_out", "New coordination servers did not respond in a timely way"},
    {1030, "request_maybe_delivered", "Request may or may not have been delivered"},
    {1031, "transaction_timed_out", "Operation aborted because the transaction timed out"},
    {1037, "process_behind", "Storage process does not have recent mutations"},
    {1038, "database_locked", "Database is locked"},
    {1039, "cluster_version_changed", "The protocol version of the cluster has changed"},
    {1041, "lookup_failed", "DNS lookup failed"},
    {1043, "shutdown_in_progress", "Operation no longer supported due to shutdown"},
    {1044, "serialization_failed", "Failed to deserialize an object"},
    {1048, "connection_unreferenced", "No peer references for connection"},
    {1049, "connection_idle", "Connection closed after idle timeout"},
    {1100, "broken_promise", "Broken promise"},
    {1101, "operation_cancelled", "Asynchronous operation cancelled"},
    {1102, "future_released", "Future has been released"},
    {1103, "connection_leaked", "Connection object leaked"},
    {1104, "never_reply", "Never reply to the request"},
    {1105, "retry", "Retry operation"},
    {1500, "platform_error", "Platform error"},
    {1501, "large_alloc_failed", "Large block allocation failed"},
    {1510, "io_error", "Disk i/o operation failed"},
    {1511, "file_not_found", "File not found"},
    {1512, "bind_failed", "Unable to bind to network"},
    {1513, "file_not_readable", "File could not be read"},
    {1514, "file_not_writable", "File could not be written"},
    {1515, "no_cluster_file_found", "No cluster file found in current directory or default location"},
    {1516, "file_too_large", "File too large to be read"},
    {1517, "non_sequential_op", "Non sequential file operation not allowed"},
    {1518, "http_bad_response", "HTTP response was badly formed"},
    {1519, "http_not_accepted", "HTTP request not accepted"},
    {1520, "checksum_failed", "A data checksum failed"},
    {1521, "io_timeout", "A disk IO operation failed to complete in a timely manner"},
    {1522, "file_corrupt", "A structurally corrupt data file was detected"},
    {1523, "http_request_failed", "HTTP response code not received or indicated failure"},
    {1524, "http_auth_failed", "HTTP request failed due to bad credentials"},
    {1525, "http_bad_request_id", "HTTP response contained an unexpected X-Request-ID header"},
    {1529, "lock_file_failure", "Unable to lock the file"},
    {2000, "client_invalid_operation", "Invalid API call"},
    {2004, "key_outside_legal_range", "Key outside legal range"},
    {2005, "inverted_range", "Range begin key larger than end key"},
    {2006, "invalid_option_value", "Option set with an invalid value"},
    {2007, "invalid_option", "Option not valid in this context"},
    {2008, "network_not_setup", "Action not possible before the network is configured"},
    {2009, "network_already_setup", "Network can be configured only once"},
    {2011, "version_invalid", "Version not valid"},
    {2014, "attribute_not_found", "Attribute not found"},
    {2015, "future_not_set", "Future not ready"},
    {2016, "future_not_error", "Future not an error"},
    {2017, "used_during_commit", "Operation issued while a commit was outstanding"},
    {2020, "transaction_invalid_version", "Transaction does not have a valid commit version"},
    {2021, "no_commit_version", "Transaction is read-only and therefore does not have a commit version"},
    {2023, "transaction_read_only", "Attempted to commit a transaction specified as read-only"},
    {2025, "network_cannot_be_restarted", "Network can only be started once"},
    {2026, "blocked_from_network_thread", "Detected a deadlock in a callback called from the network thread"},
    {2100, "incompatible_protocol_version", "Incompatible protocol version"},
    {2101, "transaction_too_large", "Transaction exceeds byte limit"},
    {2102, "key_too_large", "Key length exceeds limit"},
    {2103, "value_too_large", "Value length exceeds limit"},
    {2104, "connection_string_invalid", "Connection string invalid"},
    {2105, "address_in_use", "Local address in use"},
    {2106, "invalid_local_address", "Invalid local address"},
    {2107, "tls_error", "TLS error"},
    {2108, "unsupported_operation", "Operation is not supported"},
    {2200, "api_version_unset", "API version is not set"},
    {2201, "api_version_already_set", "API version may be set only once"},
    {2202, "api_version_invalid", "API version not valid"},
    {2203, "api_version_not_supported", "API version not supported"},
    {2300, "backup_error", "Backup error"},
    {2301, "restore_error", "Restore error"},
    {2311, "backup_duplicate", "Backup duplicate request"},
    {2312, "backup_unneeded", "Backup unneeded request"},
    {2313, "backup_bad_block_size", "Backup file block size too small"},
    {2314, "backup_invalid_url", "Backup Container URL invalid"},
    {2315, "backup_invalid_info", "Backup Container info invalid"},
    {2316, "backup_cannot_expire", "Cannot expire requested data from backup without violating minimum restorability"},
    {2317, "backup_auth_missing",
     "Cannot find authentication details (such as a password or secret key) for the specified Backup Container URL"},
    {2318, "backup_auth_unreadable",
     "Cannot read or parse one or more sources of authentication information for Backup Container URLs"},
    {2319, "backup_does_not_exist", "Backup does not exist"},
    {2320, "backup_not_filterable_with_key_ranges", "Backup before 6.3 cannot be filtered with key ranges"},
    {2321, "backup_not_overlapped_with_keys_filter", "Backup key ranges doesn't overlap with key ranges filter"},
    {2361, "restore_invalid_version", "Invalid restore version"},
    {2362, "restore_corrupted_data", "Corrupted backup data"},
    {2363, "restore_missing_data", "Missing backup data"},
    {2364, "restore_duplicate_tag", "Restore duplicate request"},
    {2365, "restore_unknown_tag", "Restore tag does not exist"},
    {2366, "restore_unknown_file_type", "Unknown backup/restore file type"},
    {2367, "restore_unsupported_file_version", "Unsupported backup file version"},
    {2368, "restore_bad_read", "Unexpected number of bytes read"},
    {2369, "restore_corrupted_data_padding", "Backup file has unexpected padding bytes"},
    {2370, "restore_destination_not_empty", "Attempted to restore into a non-empty destination database"},
    {2371, "restore_duplicate_uid", "Attempted to restore using a UID that had been used for an aborted restore"},
    {2381, "task_invalid_version", "Invalid task version"},
    {2382, "task_interrupted", "Task execution stopped due to timeout, abort, or completion by another worker"},
    {2383, "invalid_encryption_key_file", "The provided encryption key file has invalid contents"},
    {2400, "key_not_found", "Expected key is missing"},
    {2401, "json_malformed", "JSON string was malformed"},
    {2402, "json_eof_expected", "JSON string did not terminate where expected"},
    {2700, "encrypt_ops_error", "Encryption operation error"},
    {2701, "encrypt_header_metadata_mismatch", "Encryption header metadata mismatch"},
    {2702, "encrypt_key_not_found", "Expected encryption key is missing"},
    {4000, "unknown_error", "An unknown error occurred"},
    {4100, "internal_error", "An internal error occurred"},
    {4200, "not_implemented", "Not implemented yet"},
};

auto field = TraceEventCapture::field;

} // namespace

TEST_CASE("/flow/Error/table") {
	ASSERT_EQ(std::size(tableRows), 344u);
	ASSERT_EQ(errorCodeTable().size(), 344u);
	for (size_t i = 1; i < std::size(tableRows); ++i)
		ASSERT_LT(tableRows[i - 1].code, tableRows[i].code);
	std::set<std::string> names;
	for (const Row& row : tableRows) {
		ASSERT(names.insert(row.name).second);
		Error e = Error::fromUnvalidatedCode(row.code);
		ASSERT_EQ(std::string(e.name()), row.name);
		ASSERT_EQ(std::string(e.what()), row.description);
		ASSERT(*row.description != '\0');
	}
	ASSERT_EQ(std::size(fixedDescriptions), 115u);
	for (const Row& row : fixedDescriptions) {
		Error e = Error::fromUnvalidatedCode(row.code);
		ASSERT_EQ(std::string(e.name()), row.name);
		ASSERT_EQ(std::string(e.what()), row.description);
	}
	ASSERT_EQ(std::string(Error::fromUnvalidatedCode(1072).what()),
	          std::string(Error::fromUnvalidatedCode(1073).what()));
	for (const MakerRow& row : makerRows)
		ASSERT_EQ(row.maker().code(), row.code);
	ASSERT_EQ(std::string(actor_cancelled().name()), "operation_cancelled");
	ASSERT_EQ(std::string(operation_cancelled().what()), "Asynchronous operation cancelled");
	for (int code : {3, 999, 6006, 30000, 0xFFFD, 0xFFFF}) {
		ASSERT_EQ(std::string(Error(code).name()), "UNKNOWN_ERROR");
		ASSERT_EQ(std::string(Error(code).what()), "UNKNOWN_ERROR");
	}
	co_return Void();
}

TEST_CASE("/flow/Error/values") {
	Error none;
	ASSERT_EQ(none.code(), 0xFFFF);
	ASSERT(!none.isValid() && !none.isInjectedFault());

	Error injected = io_timeout().asInjectedFault();
	ASSERT_EQ(injected.code(), error_code_io_timeout);
	ASSERT(injected.isInjectedFault() && injected.isDiskError());
	ASSERT(!io_timeout().isInjectedFault());
	ASSERT(io_error().isDiskError() && !file_not_found().isDiskError());

	// Codes are stored as 16 bits.
	ASSERT_EQ(Error(0x10000 + 5).code(), 5);

	try {
		throw AttributeNotFoundError("Missing");
	} catch (Error& e) {
		ASSERT_EQ(e.code(), error_code_attribute_not_found);
		ASSERT_EQ(static_cast<AttributeNotFoundError&>(e).getKey(), "Missing");
	}
	co_return Void();
}

TEST_CASE("/flow/Error/systemErrorTrace") {
	TraceEventCapture capture;
	for (int code = -1; code <= 0x10000 + 3000; ++code)
		Error e(code);
	std::vector<TraceFieldList> events = capture.eventsOfType("SystemError");
	ASSERT_EQ(events.size(), 3000u);
	for (size_t i = 0; i < events.size(); ++i) {
		ASSERT_EQ(field(events[i], "Severity"), "40");
		ASSERT_EQ(field(events[i], "ErrorCode"), std::to_string(3000 + i));
		ASSERT_NE(field(events[i], "Backtrace"), "<missing>");
	}
	ASSERT_EQ(field(events[4100 - 3000], "Error"), "internal_error");
	ASSERT_EQ(field(events[4100 - 3000], "ErrorDescription"), "An internal error occurred");
	co_return Void();
}

TEST_CASE("/flow/Error/stdExceptionDetail") {
	struct Case {
		const char* label;
		std::function<void()> create;
		const char* expected;
	};
	std::vector<Case> cases = {
	    {"outside a handler", [] { unknown_error(); }, "<missing>"},
	    {"standard exception",
	     [] {
		     try {
			     throw std::runtime_error("disk on fire");
		     } catch (...) {
			     unknown_error();
		     }
	     },
	     "disk on fire"},
	    {"other exception",
	     [] {
		     try {
			     throw 7;
		     } catch (...) {
			     unknown_error();
		     }
	     },
	     "<missing>"},
	    {"other system code",
	     [] {
		     try {
			     throw std::runtime_error("x");
		     } catch (...) {
			     not_implemented();
		     }
	     },
	     "<missing>"},
	};
	for (const Case& c : cases) {
		TraceEventCapture capture;
		c.create();
		auto events = capture.eventsOfType("SystemError");
		ASSERT_EQ(events.size(), 1u);
		ASSERT_EQ(field(events[0], "StdException"), c.expected);
	}
	co_return Void();
}

TEST_CASE("/flow/Error/fromUnvalidatedCode") {
	struct Case {
		int given;
		int code;
		const char* originalCode; // of the "ConvertedUnvalidatedErrorCode" event, if one
	};
	const Case cases[] = {
	    {0, 0, nullptr},        {30000, 30000, nullptr}, {4100, 4100, nullptr},
	    {30001, 4000, "30001"}, {-1, 4000, "-1"},        {65535, 4000, "65535"},
	};
	for (const Case& c : cases) {
		TraceEventCapture capture;
		Error e = Error::fromUnvalidatedCode(c.given);
		ASSERT_EQ(e.code(), c.code);
		ASSERT(!e.isInjectedFault());
		ASSERT(capture.eventsOfType("SystemError").empty());
		auto converted = capture.eventsOfType("ConvertedUnvalidatedErrorCode");
		ASSERT_EQ(converted.size(), c.originalCode ? 1u : 0u);
		if (c.originalCode) {
			ASSERT_EQ(field(converted[0], "Severity"), "20");
			ASSERT_EQ(field(converted[0], "ErrorCode"), "4000");
			ASSERT_EQ(field(converted[0], "OriginalCode"), c.originalCode);
		}
	}
	co_return Void();
}

TEST_CASE("/flow/Error/crashOnError") {
	ChildOutcome systemError = runInChildProcess([] {
		g_crashOnError = true;
		Error e(error_code_internal_error);
	});
	ASSERT(!systemError.exited);
	ASSERT_EQ(systemError.signal, SIGABRT);

	ChildOutcome ordinaryError = runInChildProcess([] {
		g_crashOnError = true;
		Error e(error_code_operation_cancelled);
		Error::fromUnvalidatedCode(error_code_internal_error);
	});
	ASSERT(ordinaryError.exited);
	ASSERT_EQ(ordinaryError.exitCode, 0);
	co_return Void();
}
