// The reactor over Boost.Asio. One permanent unit of work keeps the service's blocking wait from
// returning merely because nothing is pending; a steady timer bounds the wait, so a step of the
// wall clock neither stretches nor cuts a sleep.
#include "flow/net/AsioReactor.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <boost/asio/read.hpp>

#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"

namespace {

constexpr int64_t timerSlackFlag = 1;
constexpr int64_t fifoSchedulingFlag = 2;
constexpr int64_t shortSleepFlag = 4;
constexpr int64_t noYieldFlag = 8;

// Waits this long or longer arm no timer.
constexpr double unboundedWait = 4e12;

void applySchedulingOptions(int64_t flags) {
	if (flags & timerSlackFlag) {
		prctl(PR_SET_TIMERSLACK, 1);
		std::printf("Set timerslack to 1ns\n");
	}
	if (flags & fifoSchedulingFlag) {
		sched_param param{};
		param.sched_priority = sched_get_priority_max(SCHED_FIFO);
		int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
		if (result != 0)
			std::printf("Error setting priority (%d %d)\n", result, errno);
		else
			std::printf("Set scheduler mode to SCHED_FIFO\n");
	}
}

} // namespace

ASIOReactor::ASIOReactor(NetworkMetric<int64_t>& eventsRun) : permanentWork(ios), timer(ios), events(eventsRun) {
	applySchedulingOptions(FLOW_KNOBS->REACTOR_FLAGS);
}

void ASIOReactor::sleep(double seconds) {
	const double threshold = FLOW_KNOBS->BUSY_WAIT_THRESHOLD;
	const int64_t flags = FLOW_KNOBS->REACTOR_FLAGS;
	if (seconds <= threshold) {
		if (seconds > 0 && !(flags & noYieldFlag)) sched_yield();
		return;
	}
	if (flags & shortSleepFlag) {
		timespec pause{0, 20000};
		nanosleep(&pause, nullptr);
	} else {
		double wait = seconds - threshold;
		bool armed = wait < unboundedWait;
		if (armed) {
			timer.expires_after(std::chrono::microseconds(int64_t(wait * 1e6)));
			timer.async_wait([](const boost::system::error_code&) {});
		}
		ios.run_one();
		if (armed) timer.cancel();
	}
	++events;
}

void ASIOReactor::react() {
	while (ios.poll_one())
		++events;
}

void ASIOReactor::wake() {
	ios.post([] {});
}

ASIOReactor::EventFD::EventFD(ASIOReactor* reactor)
    : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), descriptor(reactor->service()) {
	if (fd == -1) {
		TraceEvent(SevError, "EventfdError").detailUnixError();
		throw platform_error();
	}
	descriptor.assign(fd);
}

ASIOReactor::EventFD::~EventFD() {
	boost::system::error_code ignored;
	descriptor.close(ignored);
}

Future<int64_t> ASIOReactor::EventFD::read() {
	Promise<int64_t> result;
	Future<int64_t> f = result.getFuture();
	boost::asio::async_read(descriptor, boost::asio::buffer(&value, sizeof(value)),
	                        [this, result](const boost::system::error_code& error, size_t bytes) mutable {
		                        if (error) return;
		                        ASSERT(bytes == sizeof(value));
		                        result.send(int64_t(value));
	                        });
	return f;
}
