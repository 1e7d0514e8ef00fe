// ClusterConnectionFile: a connection record kept in a cluster file, with the lookup of the file
// to use (argument, QVN_CLUSTER_FILE, ./qvn.cluster, the platform default) and the load failure
// messages the command-line front end prints.
#pragma once

#include <string>
#include <utility>

#include "flow/util/NonCopyable.h"
#include "qvnclient/connection/IClusterConnectionRecord.h"

class ClusterConnectionFile final : public IClusterConnectionRecord,
                                    public ThreadUnsafeReferenceCounted<ClusterConnectionFile>,
                                    NonCopyable {
public:
	// Reads and parses the file: no_cluster_file_found, file_not_found, file_too_large, io_error or
	// connection_string_invalid.
	explicit ClusterConnectionFile(const std::string& filename);
	// Reads nothing; the string is pending until the first persist.
	ClusterConnectionFile(const std::string& filename, const ClusterConnectionString& contents);

	Future<Void> setAndPersistConnectionString(const ClusterConnectionString& connectionString) override;
	Future<ClusterConnectionString> getStoredConnectionString() override;
	Future<bool> upToDate(ClusterConnectionString& storedString) override;
	std::string getLocation() const override { return filename; }
	Reference<IClusterConnectionRecord>
	makeIntermediateRecord(const ClusterConnectionString& connectionString) const override;
	std::string toString() const override { return "file://" + filename; }
	void addReference() override { ThreadUnsafeReferenceCounted<ClusterConnectionFile>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<ClusterConnectionFile>::releaseReference(); }
	Future<bool> persist() override;

	// The path to use and whether it is a default location.
	static std::pair<std::string, bool> lookupClusterFileName(const std::string& path);
	static std::string getErrorString(const std::pair<std::string, bool>& resolvedFile, const Error& e);

	// Cluster files larger than this are refused rather than read.
	static constexpr int maxFileSize = 60000;
	static constexpr const char* header =
	    "# DO NOT EDIT!\n# This file is auto-generated, it is not to be edited by hand\n";

private:
	std::string filename;
};

Reference<ClusterConnectionFile> openClusterConnectionFile(const std::string& path);
// A null path stands for an empty one.
Reference<ClusterConnectionFile> openClusterConnectionFile(const char* path);
