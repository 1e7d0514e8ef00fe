// Encryption vocabulary by example: mode texts, token validity and sizes, the algorithm for a mode,
// reserved domains, key texts, and the randomized algorithm's draws.
#include "flow/util/EncryptUtils.h"

#include <algorithm>
#include <vector>

#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

namespace {

bool notImplemented(const std::function<void()>& body) {
	try {
		body();
	} catch (Error& e) {
		return e.code() == error_code_not_implemented;
	}
	return false;
}

} // namespace

TEST_CASE("/flow/EncryptUtils/modes") {
	ASSERT(encryptModeFromString("NONE") == ENCRYPT_CIPHER_MODE_NONE);
	ASSERT(encryptModeFromString("AES-256-CTR") == ENCRYPT_CIPHER_MODE_AES_256_CTR);
	for (const char* bad : {"none", "aes-256-ctr", "NONE ", "AES-256-CTR ", ""})
		ASSERT(notImplemented([&] { encryptModeFromString(bad); }));

	for (auto [mode, algo, valid] : {std::tuple(0, 0, true), std::tuple(1, 1, true), std::tuple(1, 2, true),
	                                 std::tuple(2, 1, true), std::tuple(2, 2, true), std::tuple(0, 1, false),
	                                 std::tuple(1, 0, false), std::tuple(3, 1, false), std::tuple(1, 3, false)})
		ASSERT_EQ(isEncryptHeaderAuthTokenDetailsValid(EncryptAuthTokenMode(mode), EncryptAuthTokenAlgo(algo)), valid);
	ASSERT_EQ(encryptAuthTokenSize(ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA), 32);
	ASSERT_EQ(encryptAuthTokenSize(ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC), 16);
	ASSERT(notImplemented([] { encryptAuthTokenSize(ENCRYPT_HEADER_AUTH_TOKEN_ALGO_NONE); }));

	ScopedFlowKnob algoKnob(&FlowKnobs::ENCRYPT_HEADER_AUTH_TOKEN_ALGO, 0);
	ASSERT(encryptAuthTokenAlgoForMode(ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_NONE);
	TraceEventCapture capture;
	ASSERT(notImplemented([] { encryptAuthTokenAlgoForMode(ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE); }));
	ASSERT_EQ(capture.eventsOfType("AuthTokenAlgoMisconfiguration").size(), 1u);
	algoKnob.set(2);
	ASSERT(encryptAuthTokenAlgoForMode(ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE) ==
	       ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC);
	co_return Void();
}

TEST_CASE("/flow/EncryptUtils/domainsAndTexts") {
	for (int64_t id : {-1, -5, 0})
		ASSERT(!isReservedEncryptDomain(id));
	for (int64_t id : {-2, -3, -4})
		ASSERT(isReservedEncryptDomain(id));
	ASSERT(isEncryptHeaderDomain(-3) && !isEncryptHeaderDomain(-2));
	ASSERT_EQ(encryptKeyText("Key", -2, uint64_t(7)), "Key.-2.7");
	ASSERT_EQ(encryptKeyText("Key", -2, Optional<uint64_t>()), "Key.-2");
	ASSERT_EQ(encryptKeyTextWithTimes("Key", 5, 7, -1, 2), "Key.5.7.-1.2");
	co_return Void();
}

TEST_CASE("/flow/EncryptUtils/randomEncryptAuthTokenAlgo") {
	// Reseeding changes the thread's sequence for good, so it is done in a child process.
	ChildOutcome child = runInChildProcess([] {
		constexpr int draws = 64;
		seedDeterministicRandom(7);
		std::vector<int> algos;
		for (int i = 0; i < draws; ++i)
			algos.push_back(randomEncryptAuthTokenAlgo());
		seedDeterministicRandom(7);
		for (int i = 0; i < draws; ++i)
			if (algos[i] != (deterministicRandom()->uniform01() < 0.5 ? 2 : 1)) _exit(1);
		bool both = std::count(algos.begin(), algos.end(), 1) && std::count(algos.begin(), algos.end(), 2);
		_exit(both ? 0 : 2);
	});
	ASSERT(child.exited);
	ASSERT_EQ(child.exitCode, 0);
	co_return Void();
}
