// The defaults of a transaction attempt's option record.
#include "qvnclient/transaction/TransactionSettings.h"

#include "qvnclient/knobs/KnobCollections.h"

TransactionSettings::TransactionSettings()
  : maxRetryDelay(CLIENT_KNOBS->DEFAULT_MAX_BACKOFF), sizeLimit(CLIENT_KNOBS->TRANSACTION_SIZE_LIMIT) {}

TransactionSettings TransactionSettings::fromDatabase(bool databaseLockAware, int apiVersion) {
	TransactionSettings settings;
	settings.lockAware = databaseLockAware;
	settings.includePort = apiVersion >= 630;
	return settings;
}
