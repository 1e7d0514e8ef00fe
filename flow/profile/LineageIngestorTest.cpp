// Choosing the ingestor from options, and a sample reaching a UDP collector.
#include "flow/profile/LineageIngestor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "flow/util/LazySingleton.h"
#include "flow/net/Network.h"
#include "flow/actor/UnitTest.h"

namespace {

using Options = std::map<std::string, std::string>;

// A UDP socket on 127.0.0.1 at a free port.
class UdpReceiver {
public:
	UdpReceiver() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
		socklen_t length = sizeof(address);
		getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
		port = ntohs(address.sin_port);
	}
	~UdpReceiver() { close(fd); }
	// The next datagram, or empty when none is waiting.
	std::vector<uint8_t> receive() {
		std::vector<uint8_t> bytes(65536);
		ssize_t n = recv(fd, bytes.data(), bytes.size(), 0);
		bytes.resize(n > 0 ? n : 0);
		return bytes;
	}
	int fd;
	uint16_t port = 0;
};

// A TCP listener on 127.0.0.1 at the port given (0: any free one).
int listenTcp(uint16_t& port) {
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
	int on = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(port);
	ASSERT(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 4) == 0);
	socklen_t length = sizeof(address);
	getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
	port = ntohs(address.sin_port);
	return fd;
}

void sampleActorFoo() {
	LineageHandle handle{makeReference<ActorLineage>(), "Foo", true};
	sampleLineage(&handle);
}

} // namespace

TEST_CASE("/flow/LineageIngestor/configure") {
	LineageIngestorConfig config;
	const Options none{{"ingestor", "none"}};
	const Options fluentd{
	    {"collector_endpoint", "10.0.0.1:4000"}, {"collector_protocol", "udp"}, {"ingestor", "fluentd"}};
	struct Case {
		Options options;
		const char* error;
		Options after;
	};
	for (const Case& c : std::vector<Case>{
	         {{}, "", none},
	         {{{"ingestor", "fluentd"}}, "Endpoint is required for fluentd ingestor", none},
	         {{{"ingestor", "fluentd"}, {"ingestor_endpoint", "10.0.0.1:4000"}}, "", fluentd},
	         {{{"ingestor", "FluentD"}}, "Unsupported ingestor: FluentD", fluentd},
	         {{{"ingestor", "fluentd"}, {"ingestor_endpoint", "10.0.0.2:1"}, {"ingestor_protocol", "TCP"}},
	          "Unsupported protocol for fluentd: TCP",
	          fluentd},
	         {{{"ingestor_endpoint", "10.0.0.2:1"}}, "", fluentd},
	         {fluentd, "Unknown option collector_endpoint", fluentd},
	         {{{"ingestor", "fluentd"}, {"ingestor_endpoint", "no address"}},
	          "Can't parse address no address",
	          fluentd},
	         // "none" is installed as it is read, before the unknown option fails.
	         {{{"ingestor", "none"}, {"verbose", "1"}}, "Unknown option verbose", none},
	         {{{"ingestor", "fluentd"}, {"ingestor_endpoint", "10.0.0.1:4000"}, {"ingestor_protocol", "tcp"}},
	          "",
	          {{"collector_endpoint", "10.0.0.1:4000"}, {"collector_protocol", "tcp"}, {"ingestor", "fluentd"}}},
	     }) {
		std::string error;
		try {
			config.configure(c.options);
		} catch (ConfigError& e) {
			error = e.message;
		}
		ASSERT_EQ(error, std::string(c.error));
		ASSERT(config.currentConfig() == c.after);
	}
	config.configure(none);
	co_return Void();
}

// The whole path: a sampled actor's lineage reaches a collector as one MessagePack message.
TEST_CASE("/flow/LineageIngestor/udpCollector") {
	UdpReceiver receiver;
	LineageIngestorConfig& config = LazySingleton<LineageIngestorConfig>::instance();
	config.configure({{"ingestor", "fluentd"}, {"ingestor_endpoint", "127.0.0.1:" + std::to_string(receiver.port)}});

	// Samples taken while the socket still connects wait for the next one.
	std::vector<uint8_t> message;
	for (int i = 0; i < 500 && message.empty(); ++i) {
		sampleActorFoo();
		co_await delay(0.01);
		message = receiver.receive();
	}
	config.configure({{"ingestor", "none"}});

	const std::vector<uint8_t> expected{0x81, 0xa7, 'R', 'u', 'n', 'n', 'i',  'n', 'g', 0x91, 0x81,
	                                    0xa5, 'A',  'c', 't', 'o', 'r', 0xa3, 'F', 'o', 'o'};
	ASSERT(message == expected);
	msgpack::object_handle decoded = msgpack::unpack(reinterpret_cast<const char*>(message.data()), message.size());
	auto byState = decoded.get().as<std::map<std::string, std::vector<std::map<std::string, std::string>>>>();
	ASSERT_EQ(byState.at("Running").at(0).at("Actor"), "Foo");
	co_return Void();
}

// A refused connection is noticed by the next sample, retried a second later, and the collector
// that has appeared meanwhile gets the samples that follow.
TEST_CASE("/flow/LineageIngestor/tcpReconnect") {
	uint16_t port = 0;
	close(listenTcp(port));
	LineageIngestorConfig& config = LazySingleton<LineageIngestorConfig>::instance();
	config.configure({{"ingestor", "fluentd"},
	                  {"ingestor_endpoint", "127.0.0.1:" + std::to_string(port)},
	                  {"ingestor_protocol", "tcp"}});
	for (int i = 0; i < 5; ++i) {
		sampleActorFoo();
		co_await delay(0.05);
	}
	int listener = listenTcp(port);
	int connection = -1;
	std::vector<uint8_t> received;
	for (int i = 0; i < 300 && received.size() < 21; ++i) {
		sampleActorFoo();
		co_await delay(0.02);
		if (connection < 0) connection = accept(listener, nullptr, nullptr);
		uint8_t bytes[4096];
		ssize_t n = connection < 0 ? 0 : recv(connection, bytes, sizeof(bytes), MSG_DONTWAIT);
		if (n > 0) received.insert(received.end(), bytes, bytes + n);
	}
	config.configure({{"ingestor", "none"}});
	if (connection >= 0) close(connection);
	close(listener);

	ASSERT_GE(received.size(), 21);
	msgpack::object_handle decoded = msgpack::unpack(reinterpret_cast<const char*>(received.data()), 21);
	auto byState = decoded.get().as<std::map<std::string, std::vector<std::map<std::string, std::string>>>>();
	ASSERT_EQ(byState.at("Running").at(0).at("Actor"), "Foo");
	co_return Void();
}
