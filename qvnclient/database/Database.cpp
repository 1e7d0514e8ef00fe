// Database handles: the default transaction options a handle hands out and the creator of a
// context that follows client information without a connection record.
#include "qvnclient/database/Database.h"

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"

const OrderedOptionList& Database::getDefaultTransactionOptions() const {
	ASSERT(db);
	if (!db) throw internal_error();
	return db->defaultTransactionOptions;
}

Database Database::createWithoutConnectionRecord(Reference<AsyncVar<ClientDBInfo>> clientInfo,
                                                 Future<Void> clientInfoMonitor, const LocalityData& clientLocality,
                                                 EnableLocalityLoadBalance enableLocalityLoadBalance,
                                                 TaskPriority taskPriority, LockAware lockAware, int apiVersion,
                                                 IsSwitchable switchable) {
	auto coordinator = makeReference<AsyncVar<Optional<ClientLeaderRegInterface>>>();
	return Database(new DatabaseContext(DatabaseContext::ConnectionRecordVar(), std::move(clientInfo), coordinator,
	                                    std::move(clientInfoMonitor), taskPriority, clientLocality,
	                                    enableLocalityLoadBalance, lockAware, IsInternal::True, apiVersion, switchable,
	                                    Optional<Standalone<StringRef>>()));
}

Future<UID> getClusterId(Database db) {
	while (!db->clientInfo->get().clusterId.isValid()) {
		Future<Void> changed = db->clientInfo->onChange();
		co_await changed;
	}
	co_return db->clientInfo->get().clusterId;
}
