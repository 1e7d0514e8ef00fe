// The Mersenne Twister generator with its one-value look-ahead, the per-thread and side
// generators, the optional draw log, and the simulation-only binding of OpenSSL's random source.
#include "flow/actor/DeterministicRandom.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "flow/actor/Assert.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Traceable.h"

namespace {

constexpr std::string_view alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// How many leading bytes a fillBytes log line shows.
constexpr int loggedBytes = 32;

FILE* drawLog = nullptr;

thread_local Reference<IRandom> threadDeterministicRandom;
thread_local Reference<IRandom> threadNondeterministicRandom;

Reference<IRandom>& sideRandom() {
	static Reference<IRandom> holder;
	return holder;
}

} // namespace

DeterministicRandom::DeterministicRandom(uint32_t seed, bool logDraws)
    : engine(seed), next(twoEngineOutputs()), logDraws(logDraws) {}

uint64_t DeterministicRandom::twoEngineOutputs() {
	uint64_t high = engine();
	uint64_t low = engine();
	return (high << 32) ^ low;
}

uint64_t DeterministicRandom::step() {
	uint64_t result = next;
	next = twoEngineOutputs();
	return result;
}

bool DeterministicRandom::logging() const {
	return logDraws && drawLog;
}

double DeterministicRandom::uniform01() {
	// The conversion rounds to nearest, so the top 1024 values of a step give exactly 1.0.
	double result = double(step()) * 0x1p-64;
	if (logging()) fprintf(drawLog, "R01  %f\n", result);
	return result;
}

int32_t DeterministicRandom::uniformInt(int32_t min, int32_t maxPlusOne) {
	ASSERT_LT(min, maxPlusOne);
	uint32_t range = uint32_t(maxPlusOne) - uint32_t(min);
	int32_t result = int32_t(uint32_t(min) + uint32_t(step() % range));
	if (logging()) fprintf(drawLog, "Rint %d\n", result);
	return result;
}

int64_t DeterministicRandom::uniformInt64(int64_t min, int64_t maxPlusOne) {
	ASSERT_LT(min, maxPlusOne);
	uint64_t range = uint64_t(maxPlusOne) - uint64_t(min);
	int64_t result = int64_t(uint64_t(min) + step() % range);
	if (logging()) fprintf(drawLog, "Rint64 %" PRId64 "\n", result);
	return result;
}

uint32_t DeterministicRandom::rawUInt32() {
	return uint32_t(step());
}

uint64_t DeterministicRandom::rawUInt64() {
	return step();
}

UID DeterministicRandom::randomUID() {
	uint64_t first = step();
	uint64_t second = step();
	if (logging()) fprintf(drawLog, "Ruid %" PRIu64 " %" PRIu64 "\n", first, second);
	return UID(first, second);
}

char DeterministicRandom::alphaNumericChar() {
	char result = alphabet[step() % alphabet.size()];
	if (logging()) fprintf(drawLog, "Rchar %c\n", result);
	return result;
}

std::string DeterministicRandom::alphaNumericString(int32_t length) {
	std::string result;
	if (length <= 0) return result;
	result.reserve(length);
	for (int32_t i = 0; i < length; ++i)
		result.push_back(alphaNumericChar());
	return result;
}

void DeterministicRandom::fillBytes(uint8_t* buffer, int32_t length) {
	for (int32_t offset = 0; offset < length; offset += 8) {
		uint64_t value = step();
		int32_t count = std::min(8, length - offset);
		for (int32_t i = 0; i < count; ++i, value >>= 8)
			buffer[offset + i] = uint8_t(value);
	}
	if (logging()) {
		int32_t shown = std::clamp(length, 0, loggedBytes);
		std::string text = toPrintable(std::string_view(reinterpret_cast<const char*>(buffer), shown));
		fprintf(drawLog, "Rbytes[%d] %s%s\n", length, text.c_str(), length > loggedBytes ? "..." : "");
	}
}

uint32_t DeterministicRandom::skewedUInt32(uint32_t min, uint32_t maxPlusOne) {
	ASSERT_LT(min, maxPlusOne);
	double lo = std::log(std::max(double(min), 1.0 / std::numbers::e));
	double hi = std::log(double(maxPlusOne));
	// Straight from the engine, so that `next` (and peekNext) stays as it was.
	double w1 = double(engine());
	double w2 = double(engine());
	double u = (w1 + w2 * 0x1p32) * 0x1p-64;
	uint32_t value = uint32_t(uint64_t(std::exp(lo + (hi - lo) * u)));
	value = std::min(value, maxPlusOne - 1);
	return std::max(value, min);
}

Reference<IRandom> deterministicRandom() {
	if (!threadDeterministicRandom)
		threadDeterministicRandom = Reference<IRandom>(new DeterministicRandom(getRandomSeed(), true));
	return threadDeterministicRandom;
}

Reference<IRandom> nondeterministicRandom() {
	if (!threadNondeterministicRandom)
		threadNondeterministicRandom = Reference<IRandom>(new DeterministicRandom(getRandomSeed(), false));
	return threadNondeterministicRandom;
}

void seedDeterministicRandom(int32_t seed) {
	threadDeterministicRandom = Reference<IRandom>(new DeterministicRandom(uint32_t(seed), true));
	sideRandom() = Reference<IRandom>(new DeterministicRandom(uint32_t(seed), false));
}

Reference<IRandom> seededSideRandom() {
	return sideRandom();
}

void setRandomDrawLog(FILE* file) {
	drawLog = file;
}

namespace {

bool networkIsSimulated() {
	return g_network && g_network->isSimulated();
}

// OpenSSL's bytes entry once bound. Should the network ever stop being simulated, handing out
// predictable bytes would be a silent security hole, so the process stops instead.
int deterministicCryptoBytes(unsigned char* buffer, int count) {
	if (!networkIsSimulated()) [[unlikely]] {
		internalErrorForAssertion("g_network->isSimulated()", __FILE__, __LINE__);
		std::abort();
	}
	deterministicRandom()->fillBytes(buffer, count);
	return 1;
}

int cryptoSeed(const void*, int) {
	return 1;
}
void cryptoCleanup() {}
int cryptoAdd(const void*, int, double) {
	return 1;
}
int cryptoStatus() {
	return 1;
}

const RAND_METHOD deterministicCryptoMethod = {
    cryptoSeed, deterministicCryptoBytes, cryptoCleanup, cryptoAdd, deterministicCryptoBytes, cryptoStatus,
};

} // namespace

void bindCryptoRandomToDeterministicRandom() {
	UNSTOPPABLE_ASSERT(g_network && g_network->isSimulated());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
	bool bound = RAND_set_rand_method(&deterministicCryptoMethod) == 1;
#pragma GCC diagnostic pop
	if (bound) {
		printf("DeterministicRandom successfully bound to OpenSSL RNG\n");
		return;
	}
	char message[256] = "";
	if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, message, sizeof(message));
	fprintf(stderr, "ERROR: Failed to bind DeterministicRandom to OpenSSL RNG\n       OpenSSL error message: '%s'\n",
	        message);
	UNREACHABLE();
}
