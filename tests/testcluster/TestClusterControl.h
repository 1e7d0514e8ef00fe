// The test controls of a running cluster: one private stream at a well-known index, whose
// requests carry a command line and the secret control token printed on the READY line. Commands
// (keys printable, "\xNN" for any byte):
//   split KEY                      a new shard boundary at KEY
//   move KEY S1[,S2...]            the shard holding KEY goes to those storage servers
//   fault ROLE INDEX STREAM COUNT ACTION [ARG]
//                                  the next COUNT requests of the role's instance INDEX (-1: any)
//                                  on STREAM (*: any) meet ACTION: error CODE, member CODE,
//                                  applied-error CODE, hold, delay SECONDS, penalty VALUE,
//                                  cached, throttle SECONDS, stale-proxy, reset
//   clear-faults, release          drop every rule; answer the held requests
//   storage INDEX stall|fail|restore
//   jump VERSIONS, recover, forward CONNECTION-STRING, lock, unlock
//   count ROLE STREAM, last ROLE STREAM, version, shards
// The answer is text; a bad command is answered with client_invalid_operation, a wrong token
// with permission_denied.
#pragma once

#include <string>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/net/NetworkAddress.h"
#include "flow/serialize/FileIdentifier.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/RequestStream.h"

namespace testcluster {

// Below the transport's well-known count (25), above every index clients use.
inline constexpr uint32_t WLTOKEN_TESTCLUSTER_CONTROL = 20;

struct TestClusterControlReply {
	static constexpr FileIdentifier file_identifier = 0x7C1D01;
	std::string text;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, text);
	}
};

struct TestClusterControlRequest {
	static constexpr FileIdentifier file_identifier = 0x7C1D02;
	std::string token;
	std::vector<std::string> command;
	ReplyPromise<TestClusterControlReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, token, command, reply);
	}
};

class TestCluster;

// Serves the controls of `cluster` on the well-known stream until cancelled.
Future<Void> serveTestClusterControl(TestCluster* cluster, std::string token);
// Runs one command against `cluster`: the answer text, or an error (client_invalid_operation).
std::string runControlCommand(TestCluster* cluster, const std::vector<std::string>& command);

// The client side: "ip:port/token" as printed after control= on the READY line.
class TestClusterControl {
public:
	explicit TestClusterControl(const std::string& spec);
	Future<std::string> run(std::vector<std::string> command) const;
	const NetworkAddress& address() const { return where; }

private:
	NetworkAddress where;
	std::string token;
};

// `qvn_testcluster ctl ADDRESS/TOKEN COMMAND...`: prints the answer; 0, or 1 with the error.
int runControlTool(const std::vector<std::string>& args);

} // namespace testcluster
