// The option record of one transaction attempt (TransactionSettings) and the priority class that
// picks the read-version queue and the tag-throttle table; the settings sent with its storage reads
// are the storage messages' StorageReadOptions. Transaction::setOption fills them; a reset starts from the database's
// defaults again.
#pragma once

#include <cstdint>

#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/StorageReadMessages.h"
#include "qvnclient/types/TagSet.h"
#include "qvnclient/types/Version.h"

enum class PriorityClass : uint8_t { Batch = 0, Default = 1, Immediate = 2 };

struct TransactionSettings {
	// Bits OR-ed into every read-version request.
	static constexpr uint32_t causalReadRiskyFlag = 1;
	static constexpr uint32_t useProvisionalProxiesFlag = 2;

	double maxRetryDelay;
	uint32_t readVersionFlags = 0;
	int32_t sizeLimit;
	int32_t logFieldLengthLimit = 0;
	bool checkWritesEnabled : 1 = false;
	bool causalWriteRisky : 1 = false;
	bool commitOnFirstProxy : 1 = false;
	bool debugDump : 1 = false;
	bool lockAware : 1 = false;
	bool readOnly : 1 = false;
	bool firstInBatch : 1 = false;
	bool includePort : 1 = false;
	bool reportConflictingKeys : 1 = false;
	bool expensiveClearCostEstimation : 1 = false;
	bool useGrvCache : 1 = false;
	bool skipGrvCache : 1 = false;
	bool rawAccess : 1 = false;
	bool bypassStorageQuota : 1 = false;
	PriorityClass priority = PriorityClass::Default;
	TagSet tags;
	TagSet autoThrottleTags;

	// Every field at its default, the two knob-valued ones from the client knobs.
	TransactionSettings();

	// The defaults a database gives each attempt: lock awareness as the database's, the port in
	// addresses from API version 630.
	static TransactionSettings fromDatabase(bool databaseLockAware, int apiVersion);
};
