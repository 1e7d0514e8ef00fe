// Reading the cluster file of a command.
#include "qvnbackup/commands/ClusterConnection.h"

#include "flow/actor/Error.h"
#include "qvnclient/connection/ClusterConnectionFile.h"

Reference<IClusterConnectionRecord> openClusterFileForCommand(const std::string& clusterFile, std::FILE* err) {
	std::pair<std::string, bool> resolved = ClusterConnectionFile::lookupClusterFileName(clusterFile);
	Optional<Error> failure;
	Reference<IClusterConnectionRecord> record;
	try {
		record = Reference<IClusterConnectionRecord>(new ClusterConnectionFile(resolved.first));
	} catch (...) {
		failure = currentError();
	}
	if (failure.present()) {
		std::fprintf(err, "%s\n", ClusterConnectionFile::getErrorString(resolved, failure.get()).c_str());
		return {};
	}
	return record;
}

bool checkSourceClusterGiven(const std::string& sourceClusterFile, bool required, std::FILE* err) {
	if (sourceClusterFile.empty() && required) {
		std::fputs("ERROR: source cluster file is required\n", err);
		return false;
	}
	return true;
}
