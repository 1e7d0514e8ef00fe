// The thread pool by example: posting order with one worker, worker niceness and name, a throwing
// action, and actions never run after a stop (cancelled when the pool goes).
#include "flow/platform/IThreadPool.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

struct PoolLog {
	std::mutex mutex;
	std::vector<std::string> entries;
	std::atomic<int> cancelled{0};
	bool finished() {
		std::lock_guard lock(mutex);
		return !entries.empty() && entries.back() == "receiver deleted";
	}
	void add(std::string entry) {
		std::lock_guard lock(mutex);
		entries.push_back(std::move(entry));
	}
};

struct LoggingReceiver final : IThreadPoolReceiver {
	explicit LoggingReceiver(PoolLog* log) : log(log) {}
	~LoggingReceiver() override { log->add("receiver deleted"); }
	void init() override {
		char name[16] = {};
		pthread_getname_np(pthread_self(), name, sizeof(name));
		log->add(std::string("init ") + name + " nice " + std::to_string(getpriority(PRIO_PROCESS, 0)));
	}

	struct Note final : TypedAction<LoggingReceiver, Note> {
		Note(std::string text, PoolLog* log) : text(std::move(text)), log(log) {}
		~Note() override {}
		void cancel() override {
			++log->cancelled;
			TypedAction::cancel();
		}
		double getTimeEstimate() const override { return 0; }
		std::string text;
		PoolLog* log;
	};
	void action(Note& note) {
		if (note.text == "throw") throw io_error();
		log->add(note.text);
	}

	PoolLog* log;
};

} // namespace

TEST_CASE("/flow/ThreadPool/order") {
	PoolLog log;
	TraceEventCapture capture;
	{
		Reference<IThreadPool> pool = createThreadPool(0, 10);
		pool->addThread(new LoggingReceiver(&log), "qvn-test-pool");
		for (const char* text : {"one", "two", "three", "throw", "never"})
			pool->post(new LoggingReceiver::Note(text, &log));
		// The worker ends at the throwing action and deletes its receiver; "never" stays queued.
		for (int i = 0; i < 5000 && !log.finished(); ++i)
			co_await delay(0.001);
		co_await pool->stop();
		Future<Void> again = pool->stop();
		ASSERT(again.isReady());
		pool->post(new LoggingReceiver::Note("after stop", &log));
	}
	std::string entries;
	for (const std::string& entry : log.entries)
		entries += entry + ";";
	ASSERT_EQ(entries, "init qvn-test-pool nice 10;one;two;three;receiver deleted;");
	ASSERT_EQ(capture.eventsOfType("ThreadPoolError").size(), 1u);
	ASSERT_EQ(log.cancelled.load(), 2);
	co_return Void();
}
