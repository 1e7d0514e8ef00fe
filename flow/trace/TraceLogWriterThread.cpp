// The writer thread's run loop, its actions and the flush-wait list.
#include "flow/trace/TraceLogWriterThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/platform/ThreadHelper.h"
#include "flow/trace/Trace.h"

void FlushWaitList::push(ThreadSingleAssignmentVar<Void>* barrier) {
	std::lock_guard lock(mutex);
	barriers.push_back(Reference<ThreadSingleAssignmentVar<Void>>::addRef(barrier));
}

namespace {

// Barriers are set only here, under the list's mutex, so the test cannot race another setter.
void release(ThreadSingleAssignmentVar<Void>& barrier) {
	if (!barrier.isReady()) barrier.send(Void());
}

constexpr TaskPriority pingAnswerPriority = TaskPriority(7500);

// Sets or breaks the promise on the network thread, the only thread that may touch it; the job
// takes it out of the holder, so nothing of it is released on another thread.
void answerOnNetworkThread(Promise<Void> ack, Optional<Error> error) {
	auto held = std::make_shared<Promise<Void>>(std::move(ack));
	onMainThreadVoid(
	    [held, error] {
		    Promise<Void> answer = std::move(*held);
		    if (error.present())
			    answer.sendError(error.get());
		    else
			    answer.send(Void());
	    },
	    pingAnswerPriority);
}

} // namespace

TraceLog::WriterThread::Ping::~Ping() {
	if (ack.isValid() && g_network) answerOnNetworkThread(std::move(ack), broken_promise());
}

void FlushWaitList::pop() {
	std::lock_guard lock(mutex);
	if (barriers.empty()) return;
	release(*barriers.front());
	barriers.pop_front();
	if (releasedCount > 0) --releasedCount;
}

void FlushWaitList::releaseAll() {
	std::lock_guard lock(mutex);
	for (size_t i = releasedCount; i < barriers.size(); ++i)
		release(*barriers[i]);
	releasedCount = int(barriers.size());
}

int FlushWaitList::size() const {
	std::lock_guard lock(mutex);
	return int(barriers.size());
}

namespace {
thread_local bool t_onWriterThread = false;
}

bool TraceLog::WriterThread::isCurrentThread() {
	return t_onWriterThread;
}

TraceLog::WriterThread::WriterThread(Reference<ITraceLogWriter> fileWriter, Reference<ITraceLogFormatter> formatter,
                                     Reference<FlushWaitList> flushWaiters, bool inlineActions)
    : fileWriter(std::move(fileWriter)),
      formatter(std::move(formatter)),
      flushWaiters(std::move(flushWaiters)),
      inlineActions(inlineActions) {
	if (!inlineActions) {
		// The thread lives for the rest of the process; it keeps its own reference.
		std::thread([self = Reference<WriterThread>::addRef(this)] { self->run(); }).detach();
	}
}

void TraceLog::WriterThread::post(Action action) {
	if (inlineActions) {
		try {
			perform(action);
		} catch (Error& e) {
			TraceEvent(SevError, "ThreadPoolError").error(e);
		}
		return;
	}
	{
		std::lock_guard lock(mutex);
		if (!stopped) {
			queue.push_back(std::move(action));
			posted.notify_one();
			return;
		}
	}
	if (std::holds_alternative<Barrier>(action)) flushWaiters->releaseAll();
}

void TraceLog::WriterThread::run() {
	pthread_setname_np(pthread_self(), "qvn-trace-log");
	setpriority(PRIO_PROCESS, gettid(), 10);
	t_onWriterThread = true;
	while (true) {
		Action next;
		{
			std::unique_lock lock(mutex);
			posted.wait(lock, [&] { return !queue.empty(); });
			next = std::move(queue.front());
			queue.pop_front();
		}
		Optional<Error> failure;
		try {
			perform(next);
		} catch (Error& e) {
			failure = e;
		} catch (...) {
			failure = unknown_error();
		}
		if (failure.present()) {
			TraceEvent(SevError, "ThreadPoolError").error(failure.get());
			std::lock_guard lock(mutex);
			stopped = true;
			queue.clear();
			flushWaiters->releaseAll();
			return;
		}
	}
}

void TraceLog::WriterThread::perform(Action& action) {
	std::visit([this](auto& a) { this->action(a); }, action);
}

void TraceLog::WriterThread::action(Open&) {
	fileWriter->open();
	fileWriter->write(formatter->headerText());
}

void TraceLog::WriterThread::action(Close&) {
	fileWriter->write(formatter->footerText());
	fileWriter->close();
}

void TraceLog::WriterThread::action(Roll&) {
	fileWriter->write(formatter->footerText());
	fileWriter->roll();
	fileWriter->write(formatter->headerText());
}

void TraceLog::WriterThread::action(Barrier&) {
	flushWaiters->pop();
}

void TraceLog::WriterThread::action(Ping& ping) {
	try {
		answerOnNetworkThread(std::move(ping.ack), Optional<Error>());
	} catch (Error& e) {
		TraceEvent(SevError, "CrashDebugPingActionFailed").error(e);
		throw;
	}
}

void TraceLog::WriterThread::action(WriteBuffer& buffer) {
	for (const TraceFieldList& fields : buffer.events) {
		fields.checkFormat();
		fileWriter->write(formatter->formatRecord(fields));
	}
	if (FLOW_KNOBS->TRACE_SYNC_ENABLED) fileWriter->sync();
}
