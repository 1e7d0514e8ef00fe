// TLSHandshakeThrottle: the memory of recent TLS handshake failures per peer. Once failures of a
// key repeat inside the window opened by its first failure, new attempts for it are refused: the
// caller waits CONNECTION_MONITOR_TIMEOUT and gets connection_failed. Outgoing keys are
// (server IP, port); incoming ones (client IP, 0). Network thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "flow/actor/Future.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Void.h"

namespace N2 {

enum class HandshakeDirection { Outgoing, Incoming };

class TLSHandshakeThrottle {
public:
	using Key = std::pair<IPAddress, uint16_t>;

	// Ready at once when the attempt may go on; otherwise traces the warning (with `peerText` as
	// "PeerIP"), waits and fails with connection_failed. An expired entry is forgotten here.
	Future<Void> check(const Key& key, HandshakeDirection direction, const std::string& peerText);
	// A failed handshake: opens the key's window, or counts one more failure inside it.
	void recordFailure(const Key& key, HandshakeDirection direction);

	// Failures counted for the key after its first (-1 when there is no entry).
	int failureCount(const Key& key) const;

private:
	struct Entry {
		int failures = 0;
		double expiry = 0;
	};
	std::map<Key, Entry> table;
};

} // namespace N2
