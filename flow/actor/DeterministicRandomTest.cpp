// Tests of the random generators: the exact draw sequence of a seed, the one-step-per-draw rule,
// range edges, the draw log, the per-thread holders and the simulation-only crypto binding.
#include "flow/actor/DeterministicRandom.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <openssl/rand.h>

#include "flow/actor/Assert.h"
#include "flow/net/Network.h"
#include "flow/trace/Traceable.h"
#include "flow/actor/UnitTest.h"
#include "support/RandomStepCount.h"
#include "support/ChildProcess.h"

namespace {

Reference<IRandom> generator(uint32_t seed, bool logDraws = false) {
	return Reference<IRandom>(new DeterministicRandom(seed, logDraws));
}

// One run of every draw operation; the results, flattened to text, identify the sequence.
std::string drawEverything(IRandom& random) {
	std::string out;
	auto add = [&](auto value) { out += std::to_string(value) + " "; };
	add(random.uniform01());
	add(random.uniformInt(-5, 17));
	add(random.uniformInt64(-(int64_t(1) << 40), int64_t(1) << 50));
	add(random.rawUInt32());
	add(random.rawUInt64());
	UID id = random.randomUID();
	add(id.first());
	add(id.second());
	out += random.alphaNumericChar();
	out += random.alphaNumericString(9);
	uint8_t bytes[13];
	random.fillBytes(bytes, sizeof(bytes));
	out.append(reinterpret_cast<char*>(bytes), sizeof(bytes));
	add(random.skewedUInt32(3, 1000000));
	add(random.peekNext());
	return out;
}

} // namespace

TEST_CASE("/flow/DeterministicRandom/sequenceOfASeed") {
	// The standard MT19937 outputs of seed 5489 start 3499211612, 581869302, 3890346734,
	// 3586334585: the look-ahead holds the first two, the first step returns them.
	Reference<IRandom> random = generator(5489);
	ASSERT_EQ(random->peekNext(), (uint64_t(3499211612u) << 32) ^ 581869302u);
	ASSERT_EQ(random->rawUInt64(), (uint64_t(3499211612u) << 32) ^ 581869302u);
	ASSERT_EQ(random->peekNext(), (uint64_t(3890346734u) << 32) ^ 3586334585u);

	Reference<IRandom> a = generator(77), b = generator(77), c = generator(78);
	std::string first = drawEverything(*a);
	ASSERT(first == drawEverything(*b));
	ASSERT(first != drawEverything(*c));
	co_return Void();
}

TEST_CASE("/flow/DeterministicRandom/oneStepPerDraw") {
	// Each draw, run against a twin, must leave the generator exactly one 64-bit step (two for
	// randomUID, one per byte group of 8) ahead, and return what that step implies.
	Reference<IRandom> random = generator(1234), twin = generator(1234);

	uint64_t v = twin->rawUInt64();
	ASSERT_EQ(random->uniform01(), double(v) * 0x1p-64);
	v = twin->rawUInt64();
	ASSERT_EQ(random->rawUInt32(), uint32_t(v));
	v = twin->rawUInt64();
	ASSERT_EQ(random->uniformInt(5, 6), 5);
	v = twin->rawUInt64();
	ASSERT_EQ(random->uniformInt(INT32_MIN, INT32_MAX), int32_t(uint32_t(INT32_MIN) + uint32_t(v % 0xFFFFFFFFu)));
	v = twin->rawUInt64();
	ASSERT_EQ(random->uniformInt64(-10, 10), int64_t(-10 + int64_t(v % 20)));
	v = twin->rawUInt64();
	ASSERT_EQ(random->alphaNumericChar(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"[v % 62]);

	uint64_t first = twin->rawUInt64(), second = twin->rawUInt64();
	UID id = random->randomUID();
	ASSERT_EQ(id.first(), first);
	ASSERT_EQ(id.second(), second);

	// Ten bytes take two steps; the second contributes its two lowest-order bytes.
	uint64_t low = twin->rawUInt64(), high = twin->rawUInt64();
	uint8_t bytes[10];
	random->fillBytes(bytes, 10);
	for (int i = 0; i < 8; ++i)
		ASSERT_EQ(bytes[i], uint8_t(low >> (8 * i)));
	ASSERT_EQ(bytes[8], uint8_t(high));
	ASSERT_EQ(bytes[9], uint8_t(high >> 8));

	ASSERT(random->alphaNumericString(0).empty());
	ASSERT(random->alphaNumericString(-3).empty());
	ASSERT_EQ(random->peekNext(), twin->peekNext());
	co_return Void();
}

TEST_CASE("/flow/DeterministicRandom/emptyRangeFailsWithoutDrawing") {
	Reference<IRandom> random = generator(9);
	uint64_t before = random->peekNext();
	const std::vector<std::function<void()>> emptyRanges = {
	    [&] { random->uniformInt(7, 7); },
	    [&] { random->uniformInt(8, 7); },
	    [&] { random->uniformInt64(7, 7); },
	    [&] { random->skewedUInt32(7, 7); },
	};
	for (const auto& draw : emptyRanges) {
		bool threw = false;
		try {
			draw();
		} catch (Error& e) {
			threw = e.code() == error_code_internal_error;
		}
		ASSERT(threw);
	}
	ASSERT_EQ(random->peekNext(), before);
	co_return Void();
}

TEST_CASE("/flow/DeterministicRandom/skewedUInt32") {
	Reference<IRandom> random = generator(31), twin = generator(31);
	// It takes two engine outputs directly: peekNext stays, yet the following steps differ.
	uint64_t before = random->peekNext();
	random->skewedUInt32(1, 100);
	ASSERT_EQ(random->peekNext(), before);
	ASSERT_EQ(random->rawUInt64(), twin->rawUInt64());
	ASSERT(random->rawUInt64() != twin->rawUInt64());

	struct Range {
		uint32_t min, maxPlusOne;
	};
	for (Range range : {Range{0, 2}, Range{5, 6}, Range{1024, 262144}, Range{0, 0xFFFFFFFFu}}) {
		std::set<uint32_t> seen;
		for (int i = 0; i < 2000; ++i) {
			uint32_t value = random->skewedUInt32(range.min, range.maxPlusOne);
			ASSERT(value >= range.min && value < range.maxPlusOne);
			seen.insert(value);
		}
		// With min 0 the lower log bound is -1, so 0 comes up.
		if (range.min == 0) ASSERT(seen.contains(0));
	}
	co_return Void();
}

TEST_CASE("/flow/DeterministicRandom/drawLog") {
	FILE* log = tmpfile();
	ASSERT(log != nullptr);
	setRandomDrawLog(log);
	Reference<IRandom> logged = generator(3, true), silent = generator(3, false);
	for (IRandom* random : {silent.getPtr(), logged.getPtr()}) {
		random->uniform01();
		random->uniformInt(0, 10);
		random->uniformInt64(0, 10);
		random->randomUID();
		random->alphaNumericString(2);
		uint8_t bytes[40];
		random->fillBytes(bytes, 40);
		random->rawUInt64();
		random->skewedUInt32(1, 10);
	}
	setRandomDrawLog(nullptr);

	// Replay the same draws on a twin to know the expected values.
	Reference<IRandom> twin = generator(3);
	std::string expected;
	char line[200];
	snprintf(line, sizeof(line), "R01  %f\n", twin->uniform01());
	expected += line;
	snprintf(line, sizeof(line), "Rint %d\n", twin->uniformInt(0, 10));
	expected += line;
	snprintf(line, sizeof(line), "Rint64 %lld\n", (long long)twin->uniformInt64(0, 10));
	expected += line;
	UID id = twin->randomUID();
	expected += "Ruid " + std::to_string(id.first()) + " " + std::to_string(id.second()) + "\n";
	std::string chars = twin->alphaNumericString(2);
	expected += std::string("Rchar ") + chars[0] + "\nRchar " + chars[1] + "\n";
	uint8_t bytes[40];
	twin->fillBytes(bytes, 40);
	expected += "Rbytes[40] " + toPrintable(std::string_view(reinterpret_cast<char*>(bytes), 32)) + "...\n";

	rewind(log);
	std::string written;
	while (fgets(line, sizeof(line), log))
		written += line;
	fclose(log);
	ASSERT(written == expected);
	co_return Void();
}

TEST_CASE("/flow/DeterministicRandom/threadGenerators") {
	ASSERT(deterministicRandom().getPtr() == deterministicRandom().getPtr());
	ASSERT(nondeterministicRandom().getPtr() == nondeterministicRandom().getPtr());
	ASSERT(deterministicRandom().getPtr() != nondeterministicRandom().getPtr());
	IRandom* mine = deterministicRandom().getPtr();
	IRandom* other = nullptr;
	std::thread([&] { other = deterministicRandom().getPtr(); }).join();
	ASSERT(other != mine);

	// Seeding replaces the thread's deterministic generator and the side generator, and leaves
	// the nondeterministic one alone.
	IRandom* nondeterministic = nondeterministicRandom().getPtr();
	uint64_t nondeterministicNext = nondeterministic->peekNext();
	seedDeterministicRandom(-7);
	Reference<IRandom> fresh = generator(uint32_t(-7));
	ASSERT_EQ(deterministicRandom()->peekNext(), fresh->peekNext());
	ASSERT(seededSideRandom().isValid());
	ASSERT(seededSideRandom().getPtr() != deterministicRandom().getPtr());
	ASSERT_EQ(seededSideRandom()->peekNext(), fresh->peekNext());
	ASSERT(nondeterministicRandom().getPtr() == nondeterministic);
	ASSERT_EQ(nondeterministic->peekNext(), nondeterministicNext);

	deterministicRandom()->uniformInt(0, 5);
	deterministicRandom()->randomUID();
	ASSERT_EQ(stepsSinceSeed(-7), 3);
	co_return Void();
}

namespace {

// A network that answers only isSimulated; the crypto binding asks nothing else.
class SimulationFlagNetwork final : public INetwork {
public:
	explicit SimulationFlagNetwork(bool simulated) : simulated(simulated) {}
	bool isSimulated() const override { return simulated; }

	double now() const override { return 0; }
	double timer() const override { return 0; }
	double monotonicTimer() const override { return 0; }
	Future<Void> delay(double, TaskPriority) override { return Never(); }
	Future<Void> yield(TaskPriority) override { return Never(); }
	bool shouldYield(TaskPriority) override { return false; }
	TaskPriority getCurrentPriority() const override { return TaskPriority::DefaultYield; }
	void setCurrentPriority(TaskPriority) override {}
	void stop() override {}
	void addStopCallback(std::function<void()>) override {}
	bool runsOnNetworkThread() const override { return true; }
	void onMainThread(Promise<Void>&&, TaskPriority) override {}
	void runLoop() override {}
	bool claimRun() override { return false; }

	bool simulated;
};

} // namespace

TEST_CASE("/flow/DeterministicRandom/cryptoBindingOnlyInSimulation") {
	// Outside simulation the binding is refused and OpenSSL keeps its own source.
	ChildOutcome refused = runInChildProcess([] {
		SimulationFlagNetwork network(false);
		g_network = &network;
		try {
			bindCryptoRandomToDeterministicRandom();
		} catch (Error& e) {
			if (e.code() == error_code_internal_error) _exit(3);
		}
		_exit(1);
	});
	ASSERT(refused.exited);
	ASSERT_EQ(refused.exitCode, 3);
	ASSERT(refused.stderrText.find("g_network->isSimulated()") != std::string::npos);

	// In simulation OpenSSL's bytes replay the thread's deterministic generator; should the
	// network stop being simulated, the process stops rather than hand out predictable bytes.
	ChildOutcome simulated = runInChildProcess([] {
		SimulationFlagNetwork network(true);
		g_network = &network;
		bindCryptoRandomToDeterministicRandom();
		seedDeterministicRandom(11);
		uint8_t fromCrypto[20], expected[20];
		if (RAND_bytes(fromCrypto, sizeof(fromCrypto)) != 1) _exit(1);
		generator(11)->fillBytes(expected, sizeof(expected));
		if (memcmp(fromCrypto, expected, sizeof(expected)) != 0) _exit(2);
		network.simulated = false;
		RAND_bytes(fromCrypto, sizeof(fromCrypto));
		_exit(4);
	});
	ASSERT(!simulated.exited);
	ASSERT_EQ(simulated.signal, SIGABRT);
	ASSERT(simulated.stderrText.find("Assertion g_network->isSimulated() failed") != std::string::npos);
	co_return Void();
}
