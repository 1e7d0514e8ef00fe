// Codec of the log-server list value.
#include "qvnclient/keys/LogServers.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/types/NetworkAddressBinaryForm.h"
#include "qvnclient/keys/SystemValueVersions.h"

Value encodeLogsValue(const LogServerList& logs, const LogServerList& oldLogs) {
	BinaryWriter writer(IncludeVersion(systemValueBaseVersion));
	writer << logs << oldLogs;
	return writer.toValue();
}

std::pair<LogServerList, LogServerList> decodeLogsValue(ValueRef value) {
	BinaryReader reader(value.begin(), value.size(), IncludeVersion());
	std::pair<LogServerList, LogServerList> lists;
	reader >> lists.first >> lists.second;
	return lists;
}
