// ClusterConnectionMemoryRecord: a connection record that lives only in memory, named by a random
// id; storing is immediate and always agrees.
#pragma once

#include "flow/util/NonCopyable.h"
#include "flow/util/UID.h"
#include "qvnclient/connection/IClusterConnectionRecord.h"

class ClusterConnectionMemoryRecord final : public IClusterConnectionRecord,
                                            public ThreadUnsafeReferenceCounted<ClusterConnectionMemoryRecord>,
                                            NonCopyable {
public:
	explicit ClusterConnectionMemoryRecord(const ClusterConnectionString& contents);

	Future<Void> setAndPersistConnectionString(const ClusterConnectionString& connectionString) override;
	Future<ClusterConnectionString> getStoredConnectionString() override { return connectionString; }
	Future<bool> upToDate(ClusterConnectionString& storedString) override;
	std::string getLocation() const override { return recordId.toString(); }
	Reference<IClusterConnectionRecord>
	makeIntermediateRecord(const ClusterConnectionString& connectionString) const override;
	std::string toString() const override { return "memory://" + recordId.toString(); }
	void addReference() override { ThreadUnsafeReferenceCounted<ClusterConnectionMemoryRecord>::addReference(); }
	void releaseReference() override {
		ThreadUnsafeReferenceCounted<ClusterConnectionMemoryRecord>::releaseReference();
	}
	Future<bool> persist() override { return true; }

private:
	UID recordId;
};
