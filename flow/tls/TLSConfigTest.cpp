// Which source each TLS setting comes from, and the blocking load's size limit and failures.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/tls/TLSConfig.h"
#include "flow/actor/UnitTest.h"
#include "support/ScratchDirectory.h"

namespace {

using Variables = std::vector<std::pair<const char*, const char*>>;

const char* const tlsVariables[] = {"QVN_TLS_CERTIFICATE_FILE", "QVN_TLS_KEY_FILE", "QVN_TLS_CA_FILE",
                                    "QVN_TLS_PASSWORD", "QVN_TLS_VERIFY_PEERS"};

// Clears every TLS variable for the scope, then sets the given ones.
struct TLSEnvironment {
	explicit TLSEnvironment(const Variables& values) {
		for (const char* name : tlsVariables)
			unsetenv(name);
		for (auto& [name, value] : values)
			setenv(name, value, 1);
	}
	~TLSEnvironment() {
		for (const char* name : tlsVariables)
			unsetenv(name);
	}
};

void writeFile(const std::string& path, const std::string& bytes) {
	FILE* f = std::fopen(path.c_str(), "wb");
	ASSERT(f);
	std::fwrite(bytes.data(), 1, bytes.size(), f);
	std::fclose(f);
}

int loadErrorCode(const TLSConfig& config) {
	try {
		config.loadSync();
	} catch (const Error& e) {
		return e.code();
	}
	return 0;
}

} // namespace

TEST_CASE("/flow/TLSConfig/precedence") {
	ScratchDirectory dir;
	writeFile(dir / "explicit.pem", "explicit");
	writeFile(dir / "env.pem", "environment");
	{
		std::string envPath = dir / "env.pem";
		TLSEnvironment env(Variables{{"QVN_TLS_CA_FILE", envPath.c_str()}});
		TLSConfig config;
		config.setCAPath(dir / "explicit.pem");
		ASSERT(config.loadSync().caBytes == "explicit");
		// Bytes given directly lose to the variable.
		config.setCABytes("direct");
		ASSERT(config.loadSync().caBytes == "environment");
	}
	{
		// A variable set to nothing names no file: the bytes are used.
		TLSEnvironment env(Variables{{"QVN_TLS_CERTIFICATE_FILE", ""}});
		TLSConfig config;
		config.setCertificateBytes("direct");
		ASSERT(config.getCertificatePathSync().empty());
		ASSERT(config.loadSync().certBytes == "direct");
	}
	{
		// The CA has no default file.
		TLSEnvironment env(Variables{});
		TLSConfig config;
		config.setCAPath(dir / "explicit.pem");
		config.setCABytes("direct");
		ASSERT(config.getCAPathSync().empty() && config.loadSync().caBytes == "direct");
	}
	co_return Void();
}

TEST_CASE("/flow/TLSConfig/passwordAndRules") {
	struct Case {
		Variables environment;
		std::string password;
		std::vector<std::string> rules;
		std::string expectedPassword;
		std::vector<std::string> expectedRules;
	};
	const Case cases[] = {
	    {{}, "", {}, "", {"Check.Valid=1"}},
	    {{{"QVN_TLS_PASSWORD", "fromEnv"}, {"QVN_TLS_VERIFY_PEERS", ""}}, "", {}, "fromEnv", {""}},
	    {{{"QVN_TLS_PASSWORD", "fromEnv"}, {"QVN_TLS_VERIFY_PEERS", "Check.Valid=0"}},
	     "given",
	     {"S.CN=a"},
	     "given",
	     {"S.CN=a"}},
	};
	for (const Case& c : cases) {
		TLSEnvironment env(c.environment);
		TLSConfig config;
		config.setPassword(c.password);
		config.setVerifyPeers(c.rules);
		LoadedTLSConfig loaded = config.loadSync();
		ASSERT(loaded.getPassword() == c.expectedPassword);
		ASSERT(loaded.getVerifyPeers() == c.expectedRules);
	}
	co_return Void();
}

TEST_CASE("/flow/TLSConfig/loadFailures") {
	TLSEnvironment env(Variables{});
	ScopedFlowKnob<int> limit(&FlowKnobs::CERT_FILE_MAX_SIZE, 100);
	ScratchDirectory dir;
	writeFile(dir / "fits.pem", std::string(100, 'a'));
	writeFile(dir / "large.pem", std::string(101, 'a'));
	struct Case {
		std::string certificate;
		std::string key;
		int expected;
	};
	const Case cases[] = {
	    {dir / "fits.pem", dir / "fits.pem", 0},
	    {dir / "large.pem", dir / "fits.pem", error_code_file_too_large},
	    {dir / "fits.pem", dir / "missing.pem", error_code_file_not_found},
	};
	for (const Case& c : cases) {
		TLSConfig config;
		config.setCertificatePath(c.certificate);
		config.setKeyPath(c.key);
		ASSERT_EQ(loadErrorCode(config), c.expected);
	}
	co_return Void();
}
