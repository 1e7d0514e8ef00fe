// The two processes of the proxy loopback test: a server that hosts one read-version proxy and one
// commit proxy and hands out the client database information naming them at the coordinators'
// client-information index, and the client checks that read it and talk to the proxies through
// the streams derived from it. The server's own well-known streams report what it traced and let
// the client change the information.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Void.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnrpc/rpc/ReplyPromise.h"

enum ProxyLoopbackEndpoints : uint32_t {
	WLTOKEN_TEST_AUDIT = WLTOKEN_CLIENT_INFO + 1,
	WLTOKEN_TEST_REPUBLISH,
	WLTOKEN_TEST_COUNT,
};

// What the server traced of refused requests, and how many idempotency expiries it queued.
struct AuditReport {
	static constexpr FileIdentifier file_identifier = 0x505201;
	int32_t refusals = 0;
	int32_t refusedCommits = 0;
	std::string clientIP;
	int32_t expiries = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, refusals, refusedCommits, clientIP, expiries);
	}
};

struct AuditRequest {
	static constexpr FileIdentifier file_identifier = 0x505202;
	ReplyPromise<AuditReport> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};

// Gives the client database information a new id, which answers the held polls.
struct RepublishRequest {
	static constexpr FileIdentifier file_identifier = 0x505203;
	ReplyPromise<Void> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};

// The key whose read conflict range the commit proxy reports as conflicting.
inline constexpr std::string_view conflictingKey = "conflict";
// The read versions the proxy hands out start above this.
inline constexpr int64_t firstReadVersion = 100;

// Serves on 127.0.0.1:`port` (0: any) and prints "PORT <n>"; an untrusted server trusts no peer.
// Never returns by itself.
int runProxyServer(uint16_t port, bool untrusted);
// Starts a trusted and an untrusted server copy of this program and runs the checks; 0 when every
// check passed.
int runProxyChecks();
