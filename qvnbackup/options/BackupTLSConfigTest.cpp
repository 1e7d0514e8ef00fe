// The order in which TLS settings reach the network options, the refusal messages, and the
// blob-credential list from the command line and the environment.
#include <cstdlib>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnbackup/options/BackupTLSConfig.h"
#include "support/MemoryStream.h"

TEST_CASE("/qvnbackup/options/applyTlsOptions") {
	struct Case {
		BackupTLSConfig config;
		int refused; // the option number the setter refuses, 0 for none
		std::vector<std::pair<int, std::string>> set;
		bool result;
		std::string err;
	};
	BackupTLSConfig all;
	all.certificatePath = "c.pem";
	all.caPath = "ca.pem";
	all.keyPath = "k.pem";
	all.password = "hunter2";
	all.verifyPeers = "Check.Valid=0";
	BackupTLSConfig passwordOnly;
	passwordOnly.password = "hunter2";
	const Case cases[] = {
	    {all, 0, {{43, "c.pem"}, {53, "ca.pem"}, {54, "hunter2"}, {46, "k.pem"}, {47, "Check.Valid=0"}}, true, ""},
	    {passwordOnly, 0, {}, true, ""},
	    {all, 43, {}, false, "ERROR: cannot set TLS certificate path to c.pem (Option set with an invalid value)\n"},
	    {all,
	     53,
	     {{43, "c.pem"}},
	     false,
	     "ERROR: cannot set TLS CA path to ca.pem (Option set with an invalid value)\n"},
	    // A refused password is reported with the key path, never with the password.
	    {all,
	     54,
	     {{43, "c.pem"}, {53, "ca.pem"}},
	     false,
	     "ERROR: cannot set TLS key path to k.pem (Option set with an invalid value)\n"},
	    {all,
	     47,
	     {{43, "c.pem"}, {53, "ca.pem"}, {54, "hunter2"}, {46, "k.pem"}},
	     false,
	     "ERROR: cannot set TLS peer verification to Check.Valid=0 (Option set with an invalid value)\n"},
	};
	for (const Case& c : cases) {
		std::vector<std::pair<int, std::string>> set;
		MemoryStream err;
		bool result = c.config.applyTlsOptions(
		    [&](int option, const Optional<std::string>& value) {
			    if (option == c.refused) throw invalid_option_value();
			    set.emplace_back(option, value.get());
		    },
		    err);
		ASSERT_EQ(result, c.result);
		ASSERT(set == c.set);
		ASSERT_EQ(err.text(), c.err);
	}
	co_return Void();
}

TEST_CASE("/qvnbackup/options/blobCredentialsFromEnvironment") {
	BackupTLSConfig config;
	config.blobCredentials = {"cli.json"};
	std::vector<std::string> networkList = {"earlier.json"};
	setenv("QVN_BLOB_CREDENTIALS", ":a.json::b.json:", 1);
	config.addBlobCredentialsFromEnvironment(&networkList);
	unsetenv("QVN_BLOB_CREDENTIALS");
	ASSERT((config.blobCredentials == std::vector<std::string>{"cli.json", "a.json", "b.json"}));
	ASSERT((networkList == std::vector<std::string>{"earlier.json", "cli.json", "a.json", "b.json"}));

	// Without the variable and without a network list nothing changes and nothing fails.
	BackupTLSConfig plain;
	plain.addBlobCredentialsFromEnvironment(nullptr);
	ASSERT(plain.blobCredentials.empty());
	co_return Void();
}
