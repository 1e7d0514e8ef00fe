// Database: a counted handle to one DatabaseContext, and the ways programs create one: from a
// cluster file, from a connection record, or from connection-string text kept in memory. Create
// databases on the network thread, inside an actor, after setupNetwork (NetworkSetup.h).
#pragma once

#include <string>

#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/database/DatabaseContext.h"

class Database {
public:
	Database() = default;
	// Adopts the context's initial reference.
	explicit Database(DatabaseContext* cx) : db(cx) {}
	explicit Database(Reference<DatabaseContext> cx) : db(std::move(cx)) {}

	DatabaseContext* operator->() const { return db.getPtr(); }
	DatabaseContext* getPtr() const { return db.getPtr(); }
	const Reference<DatabaseContext>& getReference() const { return db; }
	explicit operator bool() const { return db.isValid(); }
	bool operator==(const Database& other) const { return db == other.db; }

	// The options every new transaction starts with, in the order they were set.
	const OrderedOptionList& getDefaultTransactionOptions() const;

	// A context over client information kept current by `clientInfoMonitor`, with no record.
	static Database createWithoutConnectionRecord(Reference<AsyncVar<ClientDBInfo>> clientInfo,
	                                              Future<Void> clientInfoMonitor, const LocalityData& clientLocality,
	                                              EnableLocalityLoadBalance enableLocalityLoadBalance,
	                                              TaskPriority taskPriority, LockAware lockAware, int apiVersion,
	                                              IsSwitchable switchable);

private:
	Reference<DatabaseContext> db;
};

// The cluster id of the client information, once it carries one.
Future<UID> getClusterId(Database db);

// network_not_setup (2008) without a network; off the network thread an internal error.
// `preallocated`, when given, is storage from ::operator new that the context is built in.
Database createDatabaseFromRecord(Reference<IClusterConnectionRecord> record, int apiVersion, IsInternal internal,
                                  const LocalityData& clientLocality, DatabaseContext* preallocated = nullptr);
Database createDatabaseFromClusterFile(const std::string& clusterFile, int apiVersion, IsInternal internal,
                                       const LocalityData& clientLocality);
// A database whose connection string lives only in memory (API version 730, internal).
Database createDatabaseFromConnectionString(const std::string& connectionString,
                                            Optional<Standalone<StringRef>> defaultTenant);
