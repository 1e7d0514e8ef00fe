// The questions that can be asked about an error code.
// One row each in table order: code, name, parameter kind, parameter text, flags, defaultFor, help
// text. Where two rows share a code the later one is kept.
#pragma once

// clang-format off
#define QVN_ERROR_PREDICATE_ROWS(OPTION) \
	OPTION(50000, RETRYABLE, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Returns ``true`` if the error indicates the operations in the transactions should be retried because of transient error.") \
	OPTION(50001, MAYBE_COMMITTED, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Returns ``true`` if the error indicates the transaction may have succeeded, though not in a way the system can verify.") \
	OPTION(50002, RETRYABLE_NOT_COMMITTED, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Returns ``true`` if the error indicates the transaction has not committed, though in a way that can be retried.")
// clang-format on
