// IClusterConnectionRecord: where the connection string in use is kept (a cluster file or memory),
// with the operations that store it, read the stored copy back and tell whether the two agree.
// Every future these operations return is ready when returned: file work happens at once.
#pragma once

#include <string>

#include "flow/actor/Future.h"
#include "flow/util/BooleanParam.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"
#include "qvnclient/connection/ClusterConnectionString.h"

BOOLEAN_PARAM(PersistPending);

class IClusterConnectionRecord {
public:
	explicit IClusterConnectionRecord(PersistPending pending) : persistPending(pending) {}
	virtual ~IClusterConnectionRecord() = default;

	// Replaces the held string and stores it; ready once the store attempt is over, whatever its
	// outcome.
	virtual Future<Void> setAndPersistConnectionString(const ClusterConnectionString& connectionString) = 0;
	virtual Future<ClusterConnectionString> getStoredConnectionString() = 0;
	// Whether the stored string prints as the held one; `storedString` receives the stored string.
	// Never fails: an unreadable store answers false.
	virtual Future<bool> upToDate(ClusterConnectionString& storedString) = 0;
	virtual std::string getLocation() const = 0;
	// A record of the same kind and location holding `connectionString`, not yet stored.
	virtual Reference<IClusterConnectionRecord>
	makeIntermediateRecord(const ClusterConnectionString& connectionString) const = 0;
	virtual std::string toString() const = 0;
	virtual void addReference() = 0;
	virtual void releaseReference() = 0;
	// Stores the held string; true when it was stored and reads back equal. Never fails.
	virtual Future<bool> persist() = 0;

	ClusterConnectionString& getConnectionString() { return connectionString; }
	Future<bool> upToDate() {
		ClusterConnectionString scratch;
		return upToDate(scratch);
	}
	bool isPersistPending() const { return persistPending; }
	void clearPersistPending() { persistPending = false; }
	void persistIfPending() {
		if (persistPending) persist();
	}

protected:
	ClusterConnectionString connectionString;
	bool persistPending;
};
