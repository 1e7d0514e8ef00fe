// Option value rules and the record-only transaction options.
#include "qvnclient/transaction/TransactionOptions.h"

#include "flow/actor/Error.h"
#include "qvnclient/knobs/KnobCollections.h"

void validateOptionValueNotPresent(Optional<StringRef> value) {
	if (value.present() && value.get().size()) throw invalid_option_value();
}

StringRef validateOptionValuePresent(Optional<StringRef> value) {
	if (!value.present()) throw invalid_option_value();
	return value.get();
}

StorageReadOptions& storageReadOptionsFor(Optional<StorageReadOptions>& options) {
	if (!options.present()) options = StorageReadOptions();
	return options.get();
}

bool applySettingsOption(TransactionSettings& settings, Optional<StorageReadOptions>& readOptions,
                         QVNTransactionOptions::Option option, Optional<StringRef> value) {
	using O = QVNTransactionOptions;
	switch (option) {
	case O::CAUSAL_WRITE_RISKY:
		validateOptionValueNotPresent(value);
		settings.causalWriteRisky = true;
		return true;
	case O::CAUSAL_READ_RISKY:
		validateOptionValueNotPresent(value);
		settings.readVersionFlags |= TransactionSettings::causalReadRiskyFlag;
		return true;
	case O::INCLUDE_PORT_IN_ADDRESS:
		validateOptionValueNotPresent(value);
		settings.includePort = true;
		return true;
	case O::COMMIT_ON_FIRST_PROXY:
		validateOptionValueNotPresent(value);
		settings.commitOnFirstProxy = true;
		return true;
	case O::CHECK_WRITES_ENABLE:
		validateOptionValueNotPresent(value);
		settings.checkWritesEnabled = true;
		return true;
	case O::PRIORITY_SYSTEM_IMMEDIATE:
		validateOptionValueNotPresent(value);
		settings.priority = PriorityClass::Immediate;
		return true;
	case O::PRIORITY_BATCH:
		validateOptionValueNotPresent(value);
		settings.priority = PriorityClass::Batch;
		return true;
	case O::BYPASS_STORAGE_QUOTA:
		settings.bypassStorageQuota = true;
		return true;
	case O::DEBUG_DUMP:
		validateOptionValueNotPresent(value);
		settings.debugDump = true;
		return true;
	case O::MAX_RETRY_DELAY:
		settings.maxRetryDelay = double(extractIntOption(value, 0, INT32_MAX)) / 1000.0;
		return true;
	case O::SIZE_LIMIT:
		settings.sizeLimit = int32_t(extractIntOption(value, 32, CLIENT_KNOBS->TRANSACTION_SIZE_LIMIT));
		return true;
	case O::READ_SERVER_SIDE_CACHE_ENABLE:
		storageReadOptionsFor(readOptions).cacheResult = true;
		return true;
	case O::READ_SERVER_SIDE_CACHE_DISABLE:
		storageReadOptionsFor(readOptions).cacheResult = false;
		return true;
	case O::READ_PRIORITY_NORMAL:
		storageReadOptionsFor(readOptions).readType = StorageReadOptions::READ_PRIORITY_NORMAL;
		return true;
	case O::READ_PRIORITY_LOW:
		storageReadOptionsFor(readOptions).readType = StorageReadOptions::READ_PRIORITY_LOW;
		return true;
	case O::READ_PRIORITY_HIGH:
		storageReadOptionsFor(readOptions).readType = StorageReadOptions::READ_PRIORITY_HIGH;
		return true;
	case O::LOCK_AWARE:
		validateOptionValueNotPresent(value);
		storageReadOptionsFor(readOptions).lockAware = true;
		settings.lockAware = true;
		settings.readOnly = false;
		return true;
	case O::READ_LOCK_AWARE:
		validateOptionValueNotPresent(value);
		storageReadOptionsFor(readOptions).lockAware = true;
		// An earlier LOCK_AWARE keeps its writes.
		if (!settings.lockAware) {
			settings.lockAware = true;
			settings.readOnly = true;
		}
		return true;
	case O::FIRST_IN_BATCH:
		validateOptionValueNotPresent(value);
		settings.firstInBatch = true;
		return true;
	case O::REPORT_CONFLICTING_KEYS:
		validateOptionValueNotPresent(value);
		settings.reportConflictingKeys = true;
		return true;
	case O::TAG:
		settings.tags.addTag(validateOptionValuePresent(value));
		return true;
	case O::AUTO_THROTTLE_TAG: {
		const StringRef tag = validateOptionValuePresent(value);
		settings.tags.addTag(tag);
		settings.autoThrottleTags.addTag(tag);
		return true;
	}
	case O::EXPENSIVE_CLEAR_COST_ESTIMATION_ENABLE:
		validateOptionValueNotPresent(value);
		settings.expensiveClearCostEstimation = true;
		return true;
	case O::SKIP_GRV_CACHE:
		validateOptionValueNotPresent(value);
		settings.skipGrvCache = true;
		return true;
	case O::INITIALIZE_NEW_DATABASE:
	case O::ACCESS_SYSTEM_KEYS:
	case O::READ_SYSTEM_KEYS:
	case O::RAW_ACCESS:
	case O::TRANSACTION_LOGGING_ENABLE:
	case O::DEBUG_TRANSACTION_IDENTIFIER:
	case O::LOG_TRANSACTION:
	case O::TRANSACTION_LOGGING_MAX_FIELD_LENGTH:
	case O::SERVER_REQUEST_TRACING:
	case O::IDEMPOTENCY_ID:
	case O::AUTOMATIC_IDEMPOTENCY:
	case O::USE_PROVISIONAL_PROXIES:
	case O::SPAN_PARENT:
	case O::USE_GRV_CACHE:
	case O::AUTHORIZATION_TOKEN:
		return false;
	default:
		// Options of the read-your-writes layer and unknown codes are accepted and ignored.
		return true;
	}
}
