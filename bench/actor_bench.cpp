// Actor overhead: coroutine actors against hand-written state machines doing the same work over
// the same SAV (the form a generator would emit), for a wait/resume ping-pong and for an actor
// started and finished over ready futures. Prints each actor/hand-written ratio (goal <= 1.5).
#include "RatioReporter.h"
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"

namespace {

// Ping-pong: a consumer waits on the channel's promise; each send resumes it, and it waits on
// the fresh promise that replaced the one just sent.
struct Channel {
	Promise<int> next;
	int64_t received = 0;
};

void sendRound(Channel& channel, int value) {
	Promise<int> current = std::move(channel.next);
	channel.next = Promise<int>();
	current.send(value);
}

Future<Void> consumerActor(Channel* channel) {
	while (true) {
		Future<int> f = channel->next.getFuture();
		channel->received += co_await f;
	}
}

class ConsumerMachine final : public Callback<int> {
public:
	explicit ConsumerMachine(Channel* channel) : channel(channel) { wait(); }
	~ConsumerMachine() { remove(); }

	void fire(const int& value) override {
		remove();
		channel->received += value;
		wait();
	}

private:
	void wait() {
		Future<int> f = channel->next.getFuture();
		if (f.isReady()) // not taken here, but a real machine must handle it
			return fire(f.get());
		f.addCallbackAndClear(this);
	}

	Channel* channel;
};

void BM_PingPongActor(benchmark::State& state) {
	Channel channel;
	Future<Void> consumer = consumerActor(&channel);
	for (auto _ : state)
		sendRound(channel, 1);
	benchmark::DoNotOptimize(channel.received);
}
BENCHMARK(BM_PingPongActor);

void BM_PingPongHandWritten(benchmark::State& state) {
	Channel channel;
	ConsumerMachine consumer(&channel);
	for (auto _ : state)
		sendRound(channel, 1);
	benchmark::DoNotOptimize(channel.received);
}
BENCHMARK(BM_PingPongHandWritten);

// Start to finish: two waits, both on ready futures.
Future<int> addActor(Future<int> a, Future<int> b) {
	int x = co_await a;
	int y = co_await b;
	co_return x + y;
}

// The same actor as a generated-style class: the SAV, a node per wait, the state, and pieces
// of the body between the waits.
class AddMachine final : public SAV<int> {
public:
	static Future<int> start(Future<int> a, Future<int> b) {
		auto* actor = new AddMachine(std::move(a), std::move(b));
		Future<int> result(static_cast<SAV<int>*>(actor));
		actor->body();
		return result;
	}

private:
	struct Wait : Callback<int> {
		AddMachine* actor;
		void (AddMachine::*resume)(int);
		void fire(const int& v) override {
			remove();
			(actor->*resume)(v);
		}
		void error(Error e) override {
			remove();
			actor->fail(e);
		}
	};

	AddMachine(Future<int> a, Future<int> b) : SAV<int>(1, 1), a(std::move(a)), b(std::move(b)) {}

	void body() {
		if (!a.isReady()) return park(first, a, &AddMachine::afterFirst);
		if (a.isError()) return fail(a.getError());
		afterFirst(a.get());
	}
	void afterFirst(int value) {
		x = value;
		if (!b.isReady()) return park(second, b, &AddMachine::afterSecond);
		if (b.isError()) return fail(b.getError());
		afterSecond(b.get());
	}
	void afterSecond(int y) {
		a = Future<int>();
		b = Future<int>();
		if (futures == 0) return destroy();
		::new (valueStorage()) int(x + y);
		finishSendAndDropPromiseRef();
	}
	void park(Wait& node, Future<int>& f, void (AddMachine::*resume)(int)) {
		node.actor = this;
		node.resume = resume;
		Future<int>(f).addCallbackAndClear(&node);
	}
	void fail(Error e) {
		a = Future<int>();
		b = Future<int>();
		sendErrorAndDropPromiseRef(e);
	}

	Future<int> a, b;
	int x = 0;
	Wait first, second;
};

void BM_ReadyActor(benchmark::State& state) {
	Future<int> a = 1, b = 2;
	for (auto _ : state) {
		Future<int> r = addActor(a, b);
		benchmark::DoNotOptimize(r.get());
	}
}
BENCHMARK(BM_ReadyActor);

void BM_ReadyHandWritten(benchmark::State& state) {
	Future<int> a = 1, b = 2;
	for (auto _ : state) {
		Future<int> r = AddMachine::start(a, b);
		benchmark::DoNotOptimize(r.get());
	}
}
BENCHMARK(BM_ReadyHandWritten);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"Actor wait/resume ping-pong", "BM_PingPongActor", "BM_PingPongHandWritten", 1.5},
	                         {"Actor start-to-finish over ready futures", "BM_ReadyActor", "BM_ReadyHandWritten", 1.5},
	                     });
}
