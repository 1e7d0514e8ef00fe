// For unit tests of the load balancers: a set of local servers of one request stream each, whose
// answers the test scripts per server (reply, reply with an error, hold the request), and which
// log the order in which requests reached them.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/util/UID.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/RequestStream.h"

struct ScriptedReply {
	static constexpr FileIdentifier file_identifier = 0x5C0101;
	int32_t server = -1;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, server);
	}
};

// A reply that carries a proxy's busy figure.
struct ScriptedBusyReply {
	static constexpr FileIdentifier file_identifier = 0x5C0102;
	int32_t server = -1;
	int32_t proxyBusyness = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, server, proxyBusyness);
	}
};

// A reply that leads with a storage server's load-balancing part.
struct ScriptedReadReply {
	static constexpr FileIdentifier file_identifier = 0x5C0103;
	double penalty = 1.0;
	Optional<Error> error;
	int32_t server = -1;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, penalty, error, server);
	}
};

template <class Reply>
struct ScriptedRequest {
	static constexpr FileIdentifier file_identifier = 0x5C0110 + Reply::file_identifier % 16;
	int32_t tag = 0;
	ReplyPromise<Reply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, tag, reply);
	}
};

template <class Reply>
struct ScriptedInterface {
	UID uid;
	RequestStream<ScriptedRequest<Reply>> stream;
	UID id() const { return uid; }
};

// What a server does with the next request: 0 answers, a positive number answers with that
// error, Hold keeps the request unanswered (until release()).
struct ScriptedAnswer {
	static constexpr int Answer = 0;
	static constexpr int Hold = -1;
	int action = Answer;
	int32_t busy = 0;
	double penalty = 1.0;
	// For replies with a load-balancing part: an error inside the reply.
	int replyError = 0;
};

template <class Reply>
class ScriptedServers {
public:
	explicit ScriptedServers(int count) : interfaces(count), scripts(count) {
		for (int i = 0; i < count; ++i) {
			interfaces[i].uid = UID(i + 1, 0);
			servers.push_back(serve(this, i, interfaces[i].stream.getFuture()));
		}
	}

	// Answers used in order; once they run out a server answers plainly.
	void script(int server, std::vector<ScriptedAnswer> answers) {
		scripts[server] = std::deque<ScriptedAnswer>(answers.begin(), answers.end());
	}
	// Answers every held request.
	void release() {
		for (auto& [server, request] : held)
			request.reply.send(replyOf(server, ScriptedAnswer()));
		held.clear();
	}

	std::vector<ScriptedInterface<Reply>> interfaces;
	// The server index of every request received, in order.
	std::vector<int> received;
	std::vector<std::pair<int, ScriptedRequest<Reply>>> held;

private:
	static Reply replyOf(int server, const ScriptedAnswer& answer) {
		Reply reply;
		reply.server = server;
		if constexpr (requires { reply.proxyBusyness; }) reply.proxyBusyness = answer.busy;
		if constexpr (requires { reply.penalty; }) {
			reply.penalty = answer.penalty;
			if (answer.replyError) reply.error = Error(answer.replyError);
		}
		return reply;
	}

	static Future<Void> serve(ScriptedServers* self, int index, FutureStream<ScriptedRequest<Reply>> requests) {
		while (true) {
			ScriptedRequest<Reply> request = co_await requests;
			self->received.push_back(index);
			ScriptedAnswer answer;
			if (!self->scripts[index].empty()) {
				answer = self->scripts[index].front();
				self->scripts[index].pop_front();
			}
			if (answer.action == ScriptedAnswer::Hold)
				self->held.emplace_back(index, request);
			else if (answer.action > 0)
				request.reply.sendError(Error(answer.action));
			else
				request.reply.send(replyOf(index, answer));
		}
	}

	std::vector<std::deque<ScriptedAnswer>> scripts;
	std::vector<Future<Void>> servers;
};
