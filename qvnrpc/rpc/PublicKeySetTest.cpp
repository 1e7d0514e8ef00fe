// PublicKeySet: applying key sets (public, private, empty, invalid), one-time loads at the size
// limit, and the watcher's reloads on modification-time changes, failures and stat errors. Keys are
// the examples of the JSON Web Key specification.
#include "qvnrpc/rpc/PublicKeySet.h"

#include <string>
#include <utime.h>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/platform/Files.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ScratchDirectory.h"
#include "support/WaitUntil.h"

namespace {

const std::string ecPublic = R"({"kty":"EC","crv":"P-256","x":"MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4",)"
                             R"("y":"4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM","use":"enc","kid":"1"})";
const std::string rsaPublic =
    R"({"kty":"RSA","n":"0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw",)"
    R"("e":"AQAB","alg":"RS256","kid":"2011-04-29"})";
const std::string ecPrivate = R"({"kty":"EC","crv":"P-256","x":"MKBCTNIcKUSDii11ySs3526iDZ8AiTo7Tu6KPAqv7D4",)"
                              R"("y":"4Etl6SRW2YiLUrN5vfvVHuhp7x8PxltmWWlbbM4IFyM",)"
                              R"("d":"870MB6gfuTJ4HtUnUvYMyJpr5eUZNP4Bk43bVdj3eAE","kid":"private"})";

std::string keySet(const std::vector<std::string>& keys) {
	std::string text = R"({"keys":[)";
	for (size_t i = 0; i < keys.size(); ++i)
		text += (i ? "," : "") + keys[i];
	return text + "]}";
}

int errorCodeOfApply(PublicKeySet& set, const std::string& text) {
	try {
		set.apply(StringRef(text));
	} catch (Error& e) {
		return e.code();
	}
	return 0;
}

void setModified(const std::string& path, time_t modified) {
	const utimbuf times{modified, modified};
	utime(path.c_str(), &times);
}

} // namespace

TEST_CASE("/qvnrpc/PublicKeySet/apply") {
	PublicKeySet set;
	{
		TraceEventCapture capture;
		set.apply(StringRef(keySet({ecPublic, rsaPublic, ecPrivate})));
		ASSERT_EQ(set.size(), 2u);
		ASSERT(set.find("1"_sr).present() && set.find("2011-04-29"_sr).present() && !set.find("private"_sr).present());
		ASSERT_EQ(set.find("1"_sr).get().algorithm(), PKeyAlgorithm::EC);
		ASSERT_EQ(set.find("2011-04-29"_sr).get().algorithm(), PKeyAlgorithm::RSA);
		const auto applied = capture.eventsOfType("AuthzPublicKeySetApply");
		ASSERT(applied.size() == 1 && TraceEventCapture::field(applied[0], "NumPublicKeys") == "2");
		const auto privates = capture.eventsOfType("AuthzPublicKeySetContainsPrivateKeys");
		ASSERT(privates.size() == 1 && TraceEventCapture::field(privates[0], "NumPrivateKeys") == "1");
	}

	// Text that is not a key set leaves the keys as they were.
	const std::vector<std::string> invalid = {
	    "not json",
	    "{}",
	    R"({"keys":5})",
	    keySet({R"({"kty":"EC","crv":"P-999","x":"AA","y":"AA","kid":"k"})"}),
	    keySet({R"({"kty":"RSA","n":"*bad*","e":"AQAB","kid":"k"})"}),
	    keySet({R"({"kty":"oct","k":"AQAB","kid":"k"})"}),
	    keySet({R"({"kty":"EC","crv":"P-256","x":"MKBC","y":"4Etl","kid":"short"})"}),
	};
	for (const std::string& text : invalid) {
		ASSERT_EQ(errorCodeOfApply(set, text), error_code_pkey_decode_error);
		ASSERT_EQ(set.size(), 2u);
	}

	// An empty key set clears the set.
	set.apply(StringRef(keySet({})));
	ASSERT_EQ(set.size(), 0u);
	co_return Void();
}

TEST_CASE("/qvnrpc/PublicKeySet/loadFile") {
	ScratchDirectory scratch;
	const std::string path = scratch / "keys.json", text = keySet({ecPublic});
	writeFileBytes(path, text);
	ScopedFlowKnob<int> maxSize(&FlowKnobs::PUBLIC_KEY_FILE_MAX_SIZE, int(text.size()));
	PublicKeySet set;
	set.loadFile(path);
	ASSERT_EQ(set.size(), 1u);

	int tooLarge = 0, missing = 0;
	maxSize.set(int(text.size()) - 1);
	try {
		set.loadFile(path);
	} catch (Error& e) {
		tooLarge = e.code();
	}
	try {
		set.loadFile(scratch / "absent.json");
	} catch (Error& e) {
		missing = e.code();
	}
	ASSERT_EQ(tooLarge, error_code_file_too_large);
	ASSERT_EQ(missing, error_code_file_not_found);

	writeFileBytes(path, "");
	set.loadFile(path);
	ASSERT_EQ(set.size(), 1u);
	co_return Void();
}

TEST_CASE("/qvnrpc/PublicKeySet/watchFile") {
	ScopedFlowKnob<int> interval(&FlowKnobs::PUBLIC_KEY_FILE_REFRESH_INTERVAL_SECONDS, 0);
	ScratchDirectory scratch;
	const std::string path = scratch / "keys.json";
	writeFileBytes(path, keySet({ecPublic}));
	setModified(path, 1000);
	PublicKeySet set;
	TraceEventCapture capture;
	set.watchFile(path);
	// The first look is only a baseline.
	co_await delay(0.02);
	ASSERT_EQ(set.size(), 0u);

	// A new modification time reloads, even with the same content.
	setModified(path, 1010);
	co_await waitUntil([&]() { return set.size() == 1; });

	// Failed reloads are counted and keep the keys; a good one resets the count.
	writeFileBytes(path, "not json");
	setModified(path, 1020);
	co_await waitUntil([&]() { return set.refreshErrorCount() == 1; });
	setModified(path, 1030);
	co_await waitUntil([&]() { return set.refreshErrorCount() == 2; });
	ASSERT_EQ(set.size(), 1u);
	ASSERT_EQ(capture.eventsOfType("AuthzPublicKeySetRefreshError").size(), 2u);
	writeFileBytes(path, keySet({ecPublic, rsaPublic}));
	setModified(path, 1040);
	co_await waitUntil([&]() { return set.size() == 2; });
	ASSERT_EQ(set.refreshErrorCount(), 0u);

	// A removed file is a stat error; recreated with the same time it reloads all the same.
	deleteFile(path);
	co_await waitUntil([&]() { return !capture.eventsOfType("AuthzPublicKeySetRefreshStatError").empty(); });
	writeFileBytes(path, keySet({}));
	setModified(path, 1040);
	co_await waitUntil([&]() { return set.size() == 0; });
	co_return Void();
}
