// The control commands, their stream and the command-line tool that sends them.
#include "TestClusterControl.h"

#include <charconv>
#include <cstdio>

#include "TestCluster.h"
#include "TestClusterOptions.h"
#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnclient/types/Key.h"
#include "qvnrpc/transport/FlowTransport.h"

namespace testcluster {

namespace {

int64_t number(const std::string& text) {
	int64_t value = 0;
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
	if (ec != std::errc() || end != text.data() + text.size()) throw client_invalid_operation();
	return value;
}

double decimal(const std::string& text) {
	char* end = nullptr;
	const double value = std::strtod(text.c_str(), &end);
	if (text.empty() || end != text.c_str() + text.size()) throw client_invalid_operation();
	return value;
}

std::string key(const std::string& text) {
	std::string out;
	if (!parseKeyText(text, &out)) throw client_invalid_operation();
	return out;
}

int storageIndex(TestCluster* cluster, const std::string& text) {
	const int64_t index = number(text);
	if (index < 0 || index >= cluster->storageCount()) throw client_invalid_operation();
	return int(index);
}

FaultRule faultRule(const std::vector<std::string>& c) {
	if (c.size() < 6) throw client_invalid_operation();
	FaultRule rule;
	rule.role = c[1];
	rule.index = int(number(c[2]));
	rule.stream = c[3] == "*" ? "" : c[3];
	rule.count = int(number(c[4]));
	const std::string& action = c[5];
	const std::string argument = c.size() > 6 ? c[6] : "";
	auto code = [&] {
		const int64_t value = number(argument);
		// Only codes the table knows travel; anything else would end the requester's read.
		if (value <= 0 || value >= 30000) throw client_invalid_operation();
		return int(value);
	};
	if (action == "error") rule.action = FaultAction::Error, rule.errorCode = code();
	else if (action == "member") rule.action = FaultAction::ErrorInMember, rule.errorCode = code();
	else if (action == "applied-error") rule.action = FaultAction::ApplyThenError, rule.errorCode = code();
	else if (action == "hold") rule.action = FaultAction::Hold;
	else if (action == "delay") rule.action = FaultAction::Delay, rule.seconds = decimal(argument);
	else if (action == "penalty") rule.action = FaultAction::Penalty, rule.value = decimal(argument);
	else if (action == "cached") rule.action = FaultAction::Cached;
	else if (action == "throttle") rule.action = FaultAction::Throttle, rule.value = decimal(argument);
	else if (action == "stale-proxy") rule.action = FaultAction::StaleProxyId;
	else if (action == "reset") rule.action = FaultAction::ResetConnection;
	else throw client_invalid_operation();
	if (rule.count <= 0) throw client_invalid_operation();
	return rule;
}

Future<Void> serveControl(TestCluster* cluster, std::string token, FutureStream<TestClusterControlRequest> requests) {
	while (true) {
		TestClusterControlRequest request = co_await requests;
		if (request.token != token) {
			TraceEvent(SevWarnAlways, "TestClusterControlRefused").detail("Peer", FlowTransport::currentDeliveryPeerAddress());
			request.reply.sendError(permission_denied());
			continue;
		}
		Optional<Error> err;
		TestClusterControlReply reply;
		try {
			reply.text = runControlCommand(cluster, request.command);
		} catch (...) {
			err = currentError();
		}
		if (err.present()) request.reply.sendError(err.get());
		else request.reply.send(reply);
	}
}

} // namespace

std::string runControlCommand(TestCluster* cluster, const std::vector<std::string>& c) {
	if (c.empty()) throw client_invalid_operation();
	const std::string& verb = c[0];
	auto need = [&](size_t n) {
		if (c.size() != n) throw client_invalid_operation();
	};
	if (verb == "split") {
		need(2);
		return cluster->splitShard(key(c[1])) ? "ok" : "unchanged";
	}
	if (verb == "move") {
		need(3);
		std::vector<int> servers;
		size_t start = 0;
		while (start <= c[2].size()) {
			const size_t comma = c[2].find(',', start);
			servers.push_back(storageIndex(cluster, c[2].substr(start, comma - start)));
			if (comma == std::string::npos) break;
			start = comma + 1;
		}
		cluster->moveShard(key(c[1]), servers);
		return "ok";
	}
	if (verb == "fault") {
		cluster->addFault(faultRule(c));
		return "ok";
	}
	if (verb == "clear-faults") {
		need(1);
		cluster->clearFaults();
		return "ok";
	}
	if (verb == "release") {
		need(1);
		cluster->releaseHeld();
		return "ok";
	}
	if (verb == "storage") {
		need(3);
		const int index = storageIndex(cluster, c[1]);
		if (c[2] == "stall") cluster->setStorageState(index, true, false);
		else if (c[2] == "fail") cluster->setStorageState(index, false, true);
		else if (c[2] == "restore") cluster->setStorageState(index, false, false);
		else throw client_invalid_operation();
		return "ok";
	}
	if (verb == "jump") {
		need(2);
		const int64_t versions = number(c[1]);
		if (versions <= 0) throw client_invalid_operation();
		cluster->jumpVersion(versions);
		return std::to_string(cluster->core().committedVersion());
	}
	if (verb == "recover") {
		need(1);
		cluster->recover();
		return "ok";
	}
	if (verb == "forward") {
		need(2);
		cluster->forward(c[1]);
		return "ok";
	}
	if (verb == "lock" || verb == "unlock") {
		need(1);
		cluster->setLocked(verb == "lock");
		return "ok";
	}
	if (verb == "count") {
		need(3);
		return std::to_string(cluster->requestCount(c[1], c[2]));
	}
	if (verb == "last") {
		need(3);
		return cluster->lastRequest(c[1], c[2]);
	}
	if (verb == "version") {
		need(1);
		return std::to_string(cluster->core().readVersion());
	}
	if (verb == "shards") {
		need(1);
		std::string out;
		for (const Shard& shard : cluster->shardMap().shards()) {
			out += printable(StringRef(shard.begin)) + " " + printable(StringRef(shard.end));
			for (size_t i = 0; i < shard.servers.size(); ++i)
				out += (i ? "," : " ") + std::to_string(shard.servers[i]);
			out += "\n";
		}
		return out;
	}
	throw client_invalid_operation();
}

Future<Void> serveTestClusterControl(TestCluster* cluster, std::string token) {
	RequestStream<TestClusterControlRequest> stream;
	stream.makeWellKnownEndpoint(WLTOKEN_TESTCLUSTER_CONTROL);
	Future<Void> serving = serveControl(cluster, std::move(token), stream.getFuture());
	co_await serving;
	co_return Void();
}

TestClusterControl::TestClusterControl(const std::string& spec) {
	const size_t slash = spec.find('/');
	if (slash == std::string::npos) throw client_invalid_operation();
	where = NetworkAddress::parse(spec.substr(0, slash));
	token = spec.substr(slash + 1);
}

namespace {

Future<std::string> sendControl(NetworkAddress where, std::string token, std::vector<std::string> command) {
	RequestStream<TestClusterControlRequest> stream(
	    Endpoint(NetworkAddressList{ where, {} }, wellKnownToken(WLTOKEN_TESTCLUSTER_CONTROL)));
	TestClusterControlRequest request;
	request.token = token;
	request.command = std::move(command);
	Future<TestClusterControlReply> reply = stream.getReply(request);
	TestClusterControlReply answer = co_await reply;
	co_return answer.text;
}

} // namespace

Future<std::string> TestClusterControl::run(std::vector<std::string> command) const {
	return sendControl(where, token, std::move(command));
}

namespace {

Future<Void> runTool(std::vector<std::string> args, int* status) {
	Optional<Error> err;
	try {
		TestClusterControl control(args[0]);
		Future<std::string> answer = control.run(std::vector<std::string>(args.begin() + 1, args.end()));
		const std::string text = co_await answer;
		std::printf("%s%s", text.c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
		*status = 0;
	} catch (...) {
		err = currentError();
	}
	if (err.present()) {
		std::fprintf(stderr, "qvn_testcluster ctl: %s\n", err->what());
		*status = 1;
	}
	g_network->stop();
	co_return Void();
}

} // namespace

int runControlTool(const std::vector<std::string>& args) {
	if (args.size() < 2) {
		std::fprintf(stderr, "qvn_testcluster ctl: expected ADDRESS/TOKEN COMMAND [ARGS...]\n%s", testClusterUsage());
		return 2;
	}
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	FlowTransport::createInstance(true, 1, 25);
	int status = 1;
	Future<Void> running = runTool(args, &status);
	g_network->runLoop();
	return status;
}

} // namespace testcluster
