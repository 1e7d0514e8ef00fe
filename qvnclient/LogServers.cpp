// Codec of the log-server list value.
#include "qvnclient/LogServers.h"

#include "flow/BinaryReader.h"
#include "flow/BinaryWriter.h"
#include "qvnclient/NetworkAddressBinaryForm.h"
#include "qvnclient/SystemValueVersions.h"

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
