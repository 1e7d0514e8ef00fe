// Cluster files: lookup, loading, comparison with the string in use and atomic rewrite; and the
// in-memory record.
#include "qvnclient/connection/ClusterConnectionFile.h"

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/platform/Files.h"
#include "flow/trace/Trace.h"
#include "flow/util/Format.h"
#include "qvnclient/connection/ClusterConnectionMemoryRecord.h"

ClusterConnectionFile::ClusterConnectionFile(const std::string& filename)
    : IClusterConnectionRecord(PersistPending::False), filename(filename) {
	if (!fileExists(filename)) throw no_cluster_file_found();
	connectionString = ClusterConnectionString(readFileBytes(filename, maxFileSize));
}

ClusterConnectionFile::ClusterConnectionFile(const std::string& filename, const ClusterConnectionString& contents)
    : IClusterConnectionRecord(PersistPending::True), filename(filename) {
	connectionString = contents;
}

Future<Void> ClusterConnectionFile::setAndPersistConnectionString(const ClusterConnectionString& newString) {
	ASSERT(filename.size());
	connectionString = newString;
	persist();
	return Void();
}

Future<ClusterConnectionString> ClusterConnectionFile::getStoredConnectionString() {
	try {
		return ClusterConnectionFile(filename).connectionString;
	} catch (Error& e) {
		return e;
	}
}

Future<bool> ClusterConnectionFile::upToDate(ClusterConnectionString& storedString) {
	if (persistPending) return true;
	try {
		ClusterConnectionFile stored(filename);
		storedString = stored.connectionString;
		return storedString.toString() == connectionString.toString();
	} catch (Error& e) {
		TraceEvent(SevWarnAlways, "ClusterFileError").error(e).detail("Filename", filename);
		return false;
	}
}

Reference<IClusterConnectionRecord>
ClusterConnectionFile::makeIntermediateRecord(const ClusterConnectionString& newString) const {
	return Reference<IClusterConnectionRecord>(new ClusterConnectionFile(filename, newString));
}

Future<bool> ClusterConnectionFile::persist() {
	persistPending = false;
	if (filename.empty()) return false;
	try {
		atomicReplace(filename, header + connectionString.toString() + "\n");
	} catch (Error& e) {
		TraceEvent(SevWarnAlways, "UnableToChangeConnectionFile")
		    .error(e)
		    .detail("Filename", filename)
		    .detail("ConnectionString", connectionString.toString());
		return false;
	}
	Future<bool> matches = IClusterConnectionRecord::upToDate();
	if (matches.get()) return true;
	TraceEvent(SevWarnAlways, "ClusterFileChangedAfterReplace")
	    .detail("Filename", filename)
	    .detail("ConnectionString", connectionString.toString());
	return false;
}

std::pair<std::string, bool> ClusterConnectionFile::lookupClusterFileName(const std::string& path) {
	if (!path.empty()) return {path, false};
	std::string fromEnvironment;
	if (getEnvironmentVar("QVN_CLUSTER_FILE", fromEnvironment)) return {fromEnvironment, false};
	if (fileExists("qvn.cluster")) return {"qvn.cluster", true};
	return {getDefaultClusterFilePath(), true};
}

std::string ClusterConnectionFile::getErrorString(const std::pair<std::string, bool>& resolvedFile, const Error& e) {
	const std::string& path = resolvedFile.first;
	if (e.code() == error_code_no_cluster_file_found) {
		if (resolvedFile.second)
			return format("Unable to read cluster file `./qvn.cluster' or `%s' and %s unset: %d %s",
			              getDefaultClusterFilePath().c_str(), "QVN_CLUSTER_FILE", e.code(), e.what());
		return format("Unable to read cluster file `%s': %d %s", path.c_str(), e.code(), e.what());
	}
	if (e.code() == error_code_connection_string_invalid)
		return format("Invalid cluster file `%s': %d %s", path.c_str(), e.code(), e.what());
	return format("Unexpected error loading cluster file `%s': %d %s", path.c_str(), e.code(), e.what());
}

Reference<ClusterConnectionFile> openClusterConnectionFile(const std::string& path) {
	return Reference<ClusterConnectionFile>(
	    new ClusterConnectionFile(ClusterConnectionFile::lookupClusterFileName(path).first));
}

Reference<ClusterConnectionFile> openClusterConnectionFile(const char* path) {
	return openClusterConnectionFile(std::string(path ? path : ""));
}

ClusterConnectionMemoryRecord::ClusterConnectionMemoryRecord(const ClusterConnectionString& contents)
    : IClusterConnectionRecord(PersistPending::False), recordId(deterministicRandom()->randomUID()) {
	connectionString = contents;
}

Future<Void> ClusterConnectionMemoryRecord::setAndPersistConnectionString(const ClusterConnectionString& newString) {
	connectionString = newString;
	return Void();
}

Future<bool> ClusterConnectionMemoryRecord::upToDate(ClusterConnectionString& storedString) {
	storedString = connectionString;
	return true;
}

Reference<IClusterConnectionRecord>
ClusterConnectionMemoryRecord::makeIntermediateRecord(const ClusterConnectionString& newString) const {
	return Reference<IClusterConnectionRecord>(new ClusterConnectionMemoryRecord(newString));
}
