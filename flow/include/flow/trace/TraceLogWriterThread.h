// The trace log's writer thread "qvn-trace-log": carries out, strictly in posting order, the
// actions the trace log posts (open, write a buffer of records, roll, close, barrier, ping), doing all
// formatting and file work off the posting threads. Under simulation actions run inline.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "flow/actor/ThreadFuture.h"
#include "flow/trace/TraceFieldList.h"
#include "flow/trace/TraceLog.h"
#include "flow/trace/TraceLogFormatter.h"
#include "flow/trace/TraceLogWriter.h"

// The flush barriers not yet reached by the writer thread, oldest first.
class FlushWaitList : public ThreadSafeReferenceCounted<FlushWaitList> {
public:
	// Takes a reference to the barrier.
	void push(ThreadSingleAssignmentVar<Void>* barrier);
	// Completes and removes the front barrier.
	void pop();
	// Completes every pending barrier without removing any: the file writer calls it while it
	// is stuck retrying, so that nobody waits behind it.
	void releaseAll();
	int size() const;

private:
	mutable std::mutex mutex;
	std::deque<Reference<ThreadSingleAssignmentVar<Void>>> barriers;
	int releasedCount = 0;
};

class TraceLog::WriterThread : public ThreadSafeReferenceCounted<TraceLog::WriterThread> {
public:
	struct Open {};
	struct Close {};
	struct Roll {};
	struct Barrier {};
	struct WriteBuffer {
		std::vector<TraceFieldList> events;
	};
	// Answered on the network thread once the writer thread reaches it; one that is dropped
	// instead breaks its promise there.
	struct Ping {
		explicit Ping(Promise<Void> ack) : ack(std::move(ack)) {}
		Ping(Ping&&) = default;
		Ping& operator=(Ping&&) = default;
		~Ping();
		Promise<Void> ack;
	};
	using Action = std::variant<Open, Close, Roll, Barrier, WriteBuffer, Ping>;

	// inlineActions: run every action at once on the posting thread (simulation).
	WriterThread(Reference<ITraceLogWriter> fileWriter, Reference<ITraceLogFormatter> formatter,
	             Reference<FlushWaitList> flushWaiters, bool inlineActions);

	void post(Action action);

	// True on the writer thread itself, where nobody may block waiting for it.
	static bool isCurrentThread();

private:
	void run();
	void perform(Action& action);
	void action(Open&);
	void action(Close&);
	void action(Roll&);
	void action(Barrier&);
	void action(WriteBuffer&);
	void action(Ping&);

	Reference<ITraceLogWriter> fileWriter;
	Reference<ITraceLogFormatter> formatter;
	Reference<FlushWaitList> flushWaiters;
	const bool inlineActions;

	std::mutex mutex;
	std::condition_variable posted;
	std::deque<Action> queue;
	// Set when an error escaped an action: nothing later is carried out, and barriers are
	// completed at once instead of being left for a thread that will never reach them.
	bool stopped = false;
};
