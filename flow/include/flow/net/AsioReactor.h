// ASIOReactor: the socket reactor of the network. The loop polls it without blocking (react),
// sleeps in it until an event or a timer (sleep), and other threads cut a sleep short (wake).
// EventFD is an eventfd registered with the same reactor.
#pragma once

#include <cstdint>

#include <boost/asio/io_service.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "flow/platform/IEventFD.h"
#include "flow/metrics/NetworkMetrics.h"

class ASIOReactor {
public:
	// Every handler run by sleep or react (a sleep that ends counts once) adds one to
	// `eventsRun`.
	explicit ASIOReactor(NetworkMetric<int64_t>& eventsRun);
	ASIOReactor(const ASIOReactor&) = delete;
	ASIOReactor& operator=(const ASIOReactor&) = delete;

	// Network thread: waits for at most about `seconds` for one event (4e12 or more: no time
	// limit). Short sleeps, up to BUSY_WAIT_THRESHOLD, only yield the processor.
	void sleep(double seconds);
	// Network thread: runs every ready handler without blocking.
	void react();
	// Any thread: makes a blocking sleep return.
	void wake();

	boost::asio::io_service& service() { return ios; }

	class EventFD;

private:
	boost::asio::io_service ios;
	boost::asio::io_service::work permanentWork;
	boost::asio::steady_timer timer;
	NetworkMetric<int64_t>& events;
};

class ASIOReactor::EventFD final : public IEventFD {
public:
	// Throws platform_error (after "EventfdError") when no eventfd can be made.
	explicit EventFD(ASIOReactor* reactor);
	~EventFD() override;
	int getFD() override { return fd; }
	// A read completing with an error breaks the future.
	Future<int64_t> read() override;

private:
	int fd;
	boost::asio::posix::stream_descriptor descriptor;
	uint64_t value = 0;
};
