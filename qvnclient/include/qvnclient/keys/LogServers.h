// The value of "\xff/logs": the cluster's current and previous log servers, each a server UID with
// its address.
#pragma once

#include <utility>
#include <vector>

#include "flow/net/NetworkAddress.h"
#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"

using LogServerList = std::vector<std::pair<UID, NetworkAddress>>;

// The base system-value version, then both lists.
Value encodeLogsValue(const LogServerList& logs, const LogServerList& oldLogs);
// The current servers, then the previous ones.
std::pair<LogServerList, LogServerList> decodeLogsValue(ValueRef value);
