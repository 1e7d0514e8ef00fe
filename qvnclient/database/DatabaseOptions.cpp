// Database options: the location-cache bound, the watch limit, the client's locality ids,
// snapshot read-your-writes, the configuration database, a test probability, and the defaults of
// transaction options that every new transaction starts with.
#include "flow/actor/Assert.h"
#include "qvnclient/database/DatabaseContext.h"
#include "qvnclient/database/NetworkOptions.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

void requireNoValue(const Optional<StringRef>& value) {
	if (value.present() && value.get().size() > 0) throw invalid_option_value();
}

Optional<Key> asKey(const Optional<StringRef>& value) {
	return value.present() ? Optional<Key>(Key(value.get())) : Optional<Key>();
}

} // namespace

void DatabaseContext::setOption(QVNDatabaseOptions::Option option, Optional<StringRef> value) {
	auto itr = QVNDatabaseOptions::optionInfo.find(option);
	ASSERT(itr != QVNDatabaseOptions::optionInfo.end());
	if (itr == QVNDatabaseOptions::optionInfo.end()) throw internal_error();
	int32_t defaultFor = itr->second.defaultFor;
	if (defaultFor >= 0) {
		auto target = QVNTransactionOptions::Option(defaultFor);
		ASSERT(QVNTransactionOptions::optionInfo.find(target) != QVNTransactionOptions::optionInfo.end());
		Optional<Standalone<StringRef>> copy;
		if (value.present()) copy = Standalone<StringRef>(value.get());
		defaultTransactionOptions.addOption(target, copy);
		return;
	}
	using O = QVNDatabaseOptions;
	switch (option) {
	case O::LOCATION_CACHE_SIZE:
		locationCacheSize = int(extractIntOption(value, 0, std::numeric_limits<int>::max()));
		break;
	case O::MAX_WATCHES:
		maxOutstandingWatches = int(extractIntOption(value, 0, CLIENT_KNOBS->ABSOLUTE_MAX_WATCHES));
		break;
	case O::MACHINE_ID:
	case O::DATACENTER_ID: {
		bool zone = option == O::MACHINE_ID;
		locality = LocalityData(locality.processId(), zone ? asKey(value) : locality.zoneId(), locality.machineId(),
		                        zone ? locality.dcId() : asKey(value));
		const ClientDBInfo& info = clientInfo->get();
		if (!info.commitProxies.empty())
			commitProxies = makeReference<ModelInterface<CommitProxyInterface>>(info.commitProxies, BalanceOnRequests::False);
		if (!info.grvProxies.empty())
			grvProxies = makeReference<ModelInterface<GrvProxyInterface>>(info.grvProxies, BalanceOnRequests::True);
		// Records keep distances from the old locality: detach them all, so that none of them
		// later erases a newer record's entry or reaches back into this context.
		for (auto& [id, record] : server_interf)
			record->detachFromContext();
		server_interf.clear();
		locationCache.insert(KeyRangeRef(""_sr, locationCache.mapEnd()), Reference<LocationInfo>());
		break;
	}
	case O::SNAPSHOT_RYW_ENABLE:
		requireNoValue(value);
		++snapshotRywEnabled;
		break;
	case O::SNAPSHOT_RYW_DISABLE:
		requireNoValue(value);
		--snapshotRywEnabled;
		break;
	case O::USE_CONFIG_DATABASE:
		requireNoValue(value);
		useConfigDatabase = true;
		break;
	case O::TEST_CAUSAL_READ_RISKY:
		causalReadRiskyTestProbability = double(extractIntOption(value, 0, 100)) / 100.0;
		break;
	default:
		break;
	}
}
