// The log-server list value: bytes of empty lists, and both lists through a round trip.
#include "qvnclient/keys/LogServers.h"

#include <string>

#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/LogServers/value") {
	ASSERT(encodeLogsValue({}, {}).toString() == std::string("\x01\x00\x01\x62\xb0\x00\x7a\x0e\0\0\0\0\0\0\0\0", 16));
	const LogServerList logs{{UID(1, 2), NetworkAddress(IPAddress(0x0A000001), 4500)},
	                         {UID(3, 4), NetworkAddress(IPAddress(0x0A000002), 4501, true, true)}};
	const LogServerList oldLogs{{UID(5, 6), NetworkAddress(IPAddress(0x0A000003), 4502)}};
	const auto decoded = decodeLogsValue(encodeLogsValue(logs, oldLogs));
	ASSERT(decoded.first == logs && decoded.second == oldLogs);
	co_return Void();
}
