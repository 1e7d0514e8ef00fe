// Codec of the log-server list value.
#include "qvnclient/keys/LogServers.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/types/NetworkAddressBinaryForm.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemValueVersions.h"

Value encodeLogsValue(const LogServerList& logs, const LogServerList& oldLogs) {
	BinaryWriter writer(IncludeVersion(systemValueBaseVersion));
	writer << logs << oldLogs;
	return writer.toValue();
}

std::pair<LogServerList, LogServerList> decodeLogsValue(ValueRef value) {
	auto [current, old] = readVersionedValue<LogServerList, LogServerList>(value);
	return {std::move(current), std::move(old)};
}
