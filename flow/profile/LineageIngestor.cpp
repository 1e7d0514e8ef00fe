// The ingestor choice and the fluentd sender: connection, reconnection and message sending, all
// on the profiler thread's I/O loop.
#include "flow/profile/LineageIngestor.h"

#include <chrono>
#include <deque>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "flow/actor/Error.h"
#include "flow/util/Format.h"
#include "flow/util/LazySingleton.h"

namespace {

constexpr size_t maxWaitingSamples = 100;
constexpr auto reconnectDelay = std::chrono::seconds(1);

boost::asio::ip::address toAsioAddress(const IPAddress& ip) {
	if (ip.isV6()) return boost::asio::ip::address_v6(ip.toV6());
	return boost::asio::ip::address_v4(ip.toV4());
}

// Sends one message whole: TCP writes it all, UDP as one datagram on the connected socket.
void sendMessage(boost::asio::ip::tcp::socket& socket, const std::vector<uint8_t>& message,
                 boost::system::error_code& error) {
	boost::asio::write(socket, boost::asio::buffer(message), error);
}
void sendMessage(boost::asio::ip::udp::socket& socket, const std::vector<uint8_t>& message,
                 boost::system::error_code& error) {
	socket.send(boost::asio::buffer(message), 0, error);
}

} // namespace

class FluentDSocket {
public:
	virtual ~FluentDSocket() = default;
	virtual void connect(const NetworkAddress& address) = 0;
	virtual void send(const std::shared_ptr<Sample>& sample) = 0;
	virtual const boost::system::error_code& lastError() const = 0;
};

namespace {

// One connection attempt. Ready while connected and idle; samples wait (up to 100) while it
// connects or sends; once failed it drops everything.
template <class Protocol>
class FluentDSocketImpl : public FluentDSocket, public std::enable_shared_from_this<FluentDSocketImpl<Protocol>> {
public:
	explicit FluentDSocketImpl(boost::asio::io_context& context) : socket(context) {}

	void connect(const NetworkAddress& address) override {
		typename Protocol::endpoint endpoint(toAsioAddress(address.ip), address.port);
		auto self = this->shared_from_this();
		socket.async_connect(endpoint, [self](const boost::system::error_code& error) {
			if (error)
				self->failure = error;
			else
				self->ready = true;
		});
	}

	void send(const std::shared_ptr<Sample>& sample) override {
		if (failure) return;
		if (ready) {
			ready = false;
			sendAll(sample);
		} else if (waiting.size() < maxWaitingSamples) {
			waiting.push_back(sample);
		}
	}

	const boost::system::error_code& lastError() const override { return failure; }

private:
	// The sample, then the waiting ones oldest first, each state as its own message.
	void sendAll(std::shared_ptr<Sample> sample) {
		while (true) {
			for (auto& [state, bytes] : sample->packed) {
				sendMessage(socket, collectorMessage(state, reinterpret_cast<uint8_t*>(bytes.first), bytes.second),
				            failure);
				if (failure) return;
			}
			if (waiting.empty()) break;
			sample = std::move(waiting.front());
			waiting.pop_front();
		}
		ready = true;
	}

	typename Protocol::socket socket;
	bool ready = false;
	std::deque<std::shared_ptr<Sample>> waiting;
	boost::system::error_code failure;
};

} // namespace

// Profiler thread only, apart from its construction.
class FluentDConnection {
public:
	FluentDConnection(FluentDProtocol protocol, NetworkAddress endpoint, boost::asio::io_context& context)
	    : protocol(protocol), endpoint(endpoint), context(context), retryTimer(context) {}

	void connect() {
		if (protocol == FluentDProtocol::Udp)
			socket = std::make_shared<FluentDSocketImpl<boost::asio::ip::udp>>(context);
		else
			socket = std::make_shared<FluentDSocketImpl<boost::asio::ip::tcp>>(context);
		socket->connect(endpoint);
	}

	void ingest(const std::shared_ptr<Sample>& sample) {
		if (!socket) return;
		if (socket->lastError()) {
			scheduleReconnect();
			return;
		}
		socket->send(sample);
	}

private:
	void scheduleReconnect() {
		retryTimer.expires_after(reconnectDelay);
		retryTimer.async_wait([this](const boost::system::error_code& error) {
			// A cancelled wait may outlive the connection: touch nothing then.
			if (!error) connect();
		});
		socket.reset();
	}

	FluentDProtocol protocol;
	NetworkAddress endpoint;
	boost::asio::io_context& context;
	std::shared_ptr<FluentDSocket> socket;
	boost::asio::steady_timer retryTimer;
};

FluentDIngestor::FluentDIngestor(FluentDProtocol protocol, NetworkAddress endpoint)
    : protocol(protocol), endpoint(endpoint), context(LazySingleton<ActorLineageProfilerT>::instance().context()) {
	connection = std::make_shared<FluentDConnection>(protocol, endpoint, context);
	// The connection is used and dropped only on the profiler thread, in order.
	boost::asio::post(context, [connection = connection] { connection->connect(); });
}

FluentDIngestor::~FluentDIngestor() {
	boost::asio::post(context, [connection = std::move(connection)] {});
}

void FluentDIngestor::ingest(const std::shared_ptr<Sample>& sample) {
	connection->ingest(sample);
}

void FluentDIngestor::describeConfig(std::map<std::string, std::string>& options) const {
	options["ingestor"] = "fluentd";
	options["collector_endpoint"] = endpoint.toString();
	options["collector_protocol"] = protocol == FluentDProtocol::Tcp ? "tcp" : "udp";
}

std::shared_ptr<SampleIngestor> LineageIngestorConfig::ingestor() const {
	std::lock_guard<std::mutex> lock(mutex);
	return current;
}

void LineageIngestorConfig::replace(std::shared_ptr<SampleIngestor> ingestor) {
	std::shared_ptr<SampleIngestor> previous;
	std::lock_guard<std::mutex> lock(mutex);
	previous = std::exchange(current, std::move(ingestor));
}

void LineageIngestorConfig::configure(const std::map<std::string, std::string>& options) {
	bool fluentd = false;
	bool tcp = false;
	std::string endpointText;
	for (const auto& [name, value] : options) {
		if (name == "ingestor") {
			if (value == "fluentd")
				fluentd = true;
			else if (value == "none")
				replace(std::make_shared<NoneIngestor>());
			else
				throw ConfigError{format("Unsupported ingestor: %s", value.c_str())};
		} else if (name == "ingestor_endpoint") {
			endpointText = value;
		} else if (name == "ingestor_protocol") {
			if (value == "tcp" || value == "udp")
				tcp = value == "tcp";
			else
				throw ConfigError{format("Unsupported protocol for fluentd: %s", value.c_str())};
		} else {
			throw ConfigError{format("Unknown option %s", name.c_str())};
		}
	}
	if (!fluentd) return;
	if (endpointText.empty()) throw ConfigError{"Endpoint is required for fluentd ingestor"};
	NetworkAddress endpoint;
	try {
		endpoint = NetworkAddress::parse(endpointText);
	} catch (Error&) {
		throw ConfigError{format("Can't parse address %s", endpointText.c_str())};
	}
	replace(std::make_shared<FluentDIngestor>(tcp ? FluentDProtocol::Tcp : FluentDProtocol::Udp, endpoint));
}

std::map<std::string, std::string> LineageIngestorConfig::currentConfig() const {
	std::map<std::string, std::string> options;
	if (std::shared_ptr<SampleIngestor> held = ingestor()) held->describeConfig(options);
	return options;
}
