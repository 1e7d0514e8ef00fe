// The record-only transaction options by example: their value rules, their effect, and the
// options left to the transaction itself.
#include "qvnclient/transaction/TransactionOptions.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

namespace {

using O = QVNTransactionOptions;

std::string le64(int64_t n) {
	std::string s(8, '\0');
	for (int i = 0; i < 8; ++i)
		s[i] = char(uint64_t(n) >> (8 * i));
	return s;
}

struct Applied {
	TransactionSettings settings;
	Optional<StorageReadOptions> reads;
};

} // namespace

TEST_CASE("/qvnclient/TransactionOptions/valueRulesAndEffects") {
	struct Row {
		O::Option option;
		Optional<std::string> value;
		int expected;
		std::function<bool(const Applied&)> check;
	};
	const std::vector<Row> rows = {
		{ O::CAUSAL_WRITE_RISKY, std::string(), 0, [](const Applied& a) { return a.settings.causalWriteRisky; } },
		{ O::CAUSAL_WRITE_RISKY, std::string("x"), error_code_invalid_option_value, nullptr },
		{ O::CAUSAL_READ_RISKY, {}, 0, [](const Applied& a) { return a.settings.readVersionFlags == 1; } },
		{ O::PRIORITY_BATCH, {}, 0, [](const Applied& a) { return a.settings.priority == PriorityClass::Batch; } },
		{ O::PRIORITY_SYSTEM_IMMEDIATE, {}, 0,
		  [](const Applied& a) { return a.settings.priority == PriorityClass::Immediate; } },
		{ O::MAX_RETRY_DELAY, le64(2500), 0, [](const Applied& a) { return a.settings.maxRetryDelay == 2.5; } },
		{ O::MAX_RETRY_DELAY, std::string("\xc4\x09\0\0", 4), error_code_invalid_option_value, nullptr },
		{ O::MAX_RETRY_DELAY, le64(-1), error_code_invalid_option_value, nullptr },
		{ O::MAX_RETRY_DELAY, {}, error_code_invalid_option_value, nullptr },
		{ O::SIZE_LIMIT, le64(31), error_code_invalid_option_value, nullptr },
		{ O::SIZE_LIMIT, le64(32), 0, [](const Applied& a) { return a.settings.sizeLimit == 32; } },
		{ O::SIZE_LIMIT, le64(10000001), error_code_invalid_option_value, nullptr },
		{ O::BYPASS_STORAGE_QUOTA, std::string("any"), 0,
		  [](const Applied& a) { return a.settings.bypassStorageQuota; } },
		{ O::READ_PRIORITY_LOW, std::string("any"), 0,
		  [](const Applied& a) { return a.reads.present() && a.reads.get().readType == 2 && a.reads.get().cacheResult; } },
		{ O::READ_PRIORITY_HIGH, {}, 0, [](const Applied& a) { return a.reads.get().readType == 4; } },
		{ O::READ_SERVER_SIDE_CACHE_DISABLE, {}, 0,
		  [](const Applied& a) { return !a.reads.get().cacheResult && a.reads.get().readType == 3; } },
		{ O::LOCK_AWARE, {}, 0,
		  [](const Applied& a) { return a.settings.lockAware && !a.settings.readOnly && a.reads.get().lockAware; } },
		{ O::READ_LOCK_AWARE, {}, 0,
		  [](const Applied& a) { return a.settings.lockAware && a.settings.readOnly && a.reads.get().lockAware; } },
		{ O::TAG, {}, error_code_invalid_option_value, nullptr },
		{ O::TAG, std::string(256, 't'), error_code_tag_too_long, nullptr },
		{ O::AUTO_THROTTLE_TAG, std::string("t"), 0,
		  [](const Applied& a) { return a.settings.tags.size() == 1 && a.settings.autoThrottleTags.size() == 1; } },
		{ O::REPORT_CONFLICTING_KEYS, {}, 0, [](const Applied& a) { return a.settings.reportConflictingKeys; } },
		{ O::SKIP_GRV_CACHE, {}, 0, [](const Applied& a) { return a.settings.skipGrvCache; } },
		// Accepted and ignored, whatever the value.
		{ O::TIMEOUT, std::string("junk"), 0, [](const Applied& a) { return !a.reads.present(); } },
		{ O::Option(12345), std::string("junk"), 0, [](const Applied& a) { return !a.reads.present(); } },
	};
	for (const Row& row : rows) {
		Applied a;
		Optional<StringRef> value;
		if (row.value.present()) value = StringRef(row.value.get());
		bool handled = false;
		ASSERT_EQ(errorCodeOf([&] { handled = applySettingsOption(a.settings, a.reads, row.option, value); }),
		          row.expected);
		if (!row.expected) ASSERT(handled && row.check(a));
	}
	co_return Void();
}

TEST_CASE("/qvnclient/TransactionOptions/orderAndPartialChanges") {
	// LOCK_AWARE then READ_LOCK_AWARE stays writable; the reverse order makes it writable again.
	Applied a;
	applySettingsOption(a.settings, a.reads, O::LOCK_AWARE, {});
	applySettingsOption(a.settings, a.reads, O::READ_LOCK_AWARE, {});
	ASSERT(a.settings.lockAware && !a.settings.readOnly);
	Applied b;
	applySettingsOption(b.settings, b.reads, O::READ_LOCK_AWARE, {});
	applySettingsOption(b.settings, b.reads, O::LOCK_AWARE, {});
	ASSERT(b.settings.lockAware && !b.settings.readOnly);

	// A sixth tag is refused; a repeated one is kept once.
	Applied c;
	for (const char* t : { "a", "b", "a", "c", "d", "e" })
		applySettingsOption(c.settings, c.reads, O::AUTO_THROTTLE_TAG, StringRef(std::string_view(t)));
	ASSERT(c.settings.tags.size() == 5 && c.settings.autoThrottleTags.size() == 5);
	ASSERT_EQ(errorCodeOf([&] { applySettingsOption(c.settings, c.reads, O::TAG, "f"_sr); }), error_code_too_many_tags);

	// The options that touch the attempt itself are left to the transaction, changing nothing.
	for (O::Option option : { O::INITIALIZE_NEW_DATABASE, O::RAW_ACCESS, O::DEBUG_TRANSACTION_IDENTIFIER,
	                          O::IDEMPOTENCY_ID, O::AUTOMATIC_IDEMPOTENCY, O::USE_PROVISIONAL_PROXIES,
	                          O::SPAN_PARENT, O::USE_GRV_CACHE, O::AUTHORIZATION_TOKEN, O::SERVER_REQUEST_TRACING }) {
		Applied d;
		ASSERT(!applySettingsOption(d.settings, d.reads, option, "x"_sr));
		ASSERT(!d.reads.present() && !d.settings.rawAccess && !d.settings.causalWriteRisky);
	}

	const TransactionSettings fromOld = TransactionSettings::fromDatabase(true, 620);
	const TransactionSettings fromNew = TransactionSettings::fromDatabase(false, 630);
	ASSERT(fromOld.lockAware && !fromOld.includePort && !fromNew.lockAware && fromNew.includePort);
	ASSERT(fromNew.maxRetryDelay == 1.0 && fromNew.sizeLimit == 10000000 && fromNew.priority == PriorityClass::Default);
	co_return Void();
}
