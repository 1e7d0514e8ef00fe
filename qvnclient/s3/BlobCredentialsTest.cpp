// Credentials from the credential files by example: the lookup key, precedence by list order,
// partial accounts, unreadable files and what they change in the outcome, tokens; and the
// environment's provider chain behind sdk_auth.
#include <cstdlib>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/platform/Files.h"
#include "flow/platform/Path.h"
#include "qvnclient/s3/BlobCredentials.h"
#include "qvnclient/s3/S3BlobStore.h"
#include "support/ScratchDirectory.h"

namespace {

// Sets the process's credential file list for one test.
struct CredentialFilesScope {
	explicit CredentialFilesScope(std::vector<std::string> files) : saved(*blobCredentialFiles()) {
		*blobCredentialFiles() = std::move(files);
	}
	~CredentialFilesScope() { *blobCredentialFiles() = saved; }
	std::vector<std::string> saved;
};

struct EnvScope {
	EnvScope(const char* name, const char* value) : name(name) {
		if (const char* old = std::getenv(name)) saved = std::string(old);
		if (value)
			setenv(name, value, 1);
		else
			unsetenv(name);
	}
	~EnvScope() {
		if (saved.present())
			setenv(name, saved.get().c_str(), 1);
		else
			unsetenv(name);
	}
	const char* name;
	Optional<std::string> saved;
};

} // namespace

TEST_CASE("/backup/s3/credentials/files") {
	ScratchDirectory scratch;
	const std::string dir = abspath(scratch.path());
	auto file = [&dir](const std::string& name, const std::string& text) {
		const std::string path = joinPath(dir, name);
		writeFileBytes(path, text);
		return path;
	};
	const std::string full = file("full.json", R"({"accounts":{"@s3.x.com":{"api_key":"K1","secret":"S1","token":"T1"},
	                                             "key@s3.x.com":{"api_key":"ignored","secret":"S2"}}})");
	const std::string second = file("second.json", R"({"accounts":{"@s3.x.com":{"api_key":"K9","secret":"S9"}}})");
	const std::string keyOnly = file("keyonly.json", R"({"accounts":{"@s3.x.com":{"api_key":"K3"}}})");
	const std::string notObject = file("array.json", "[1,2]");
	const std::string notJson = file("text.json", "not json");
	const std::string other = file("other.json", R"({"accounts":{"@elsewhere.com":{"api_key":"K","secret":"S"}}})");
	const std::string missing = joinPath(dir, "missing.json");

	struct Case {
		std::string url;
		std::vector<std::string> files;
		int error;
		std::string apiKey, secret, token;
	};
	const std::vector<Case> cases = {
	    // Key and secret looked up, token taken from the account.
	    {"blobstore://@s3.x.com:9000/r", {full}, 0, "K1", "S1", "T1"},
	    // A key given: only the secret is looked up, under "key@host"; the URL's token stays.
	    {"blobstore://key::tok@s3.x.com/r", {full}, 0, "key", "S2", "tok"},
	    // The earlier file wins, and an account lacking a needed field does not stop the search.
	    {"blobstore://@s3.x.com/r", {second, full}, 0, "K9", "S9", ""},
	    {"blobstore://@s3.x.com/r", {keyOnly, second}, 0, "K9", "S9", ""},
	    // Unreadable files are passed over, and decide the error when nothing matched.
	    {"blobstore://@s3.x.com/r", {missing, full}, 0, "K1", "S1", "T1"},
	    {"blobstore://@s3.x.com/r", {missing, other}, error_code_backup_auth_unreadable, "", "", ""},
	    {"blobstore://@s3.x.com/r", {notObject, other}, error_code_backup_auth_unreadable, "", "", ""},
	    {"blobstore://@s3.x.com/r", {notJson}, error_code_backup_auth_unreadable, "", "", ""},
	    {"blobstore://@s3.x.com/r", {other, keyOnly}, error_code_backup_auth_missing, "", "", ""},
	    {"blobstore://@s3.x.com/r", {}, error_code_backup_auth_missing, "", "", ""},
	};
	for (const Case& k : cases) {
		CredentialFilesScope scope(k.files);
		Reference<S3BlobStoreEndpoint> b = S3BlobStoreEndpoint::fromUrl(k.url, {});
		Future<Void> refreshed = b->updateSecret();
		co_await ready(refreshed);
		ASSERT_EQ(refreshed.isError() ? refreshed.getError().code() : 0, k.error);
		const S3BlobStoreEndpoint::Credentials& c = b->credentials.get();
		if (!k.error) ASSERT(c.apiKey == k.apiKey && c.secret == k.secret && c.securityToken == k.token);
		// A failure leaves the URL's credentials as they were.
		if (k.error) ASSERT(c.apiKey.empty() && c.secret.empty());
	}
	// A URL without a credentials part asks nothing.
	{
		CredentialFilesScope scope({missing});
		Reference<S3BlobStoreEndpoint> b = S3BlobStoreEndpoint::fromUrl("blobstore://s3.x.com/r", {});
		Future<Void> refreshed = b->updateSecret();
		co_await refreshed;
		ASSERT(!b->credentials.present());
	}
	co_return Void();
}

TEST_CASE("/backup/s3/credentials/environment") {
	ScratchDirectory scratch;
	const std::string shared = joinPath(abspath(scratch.path()), "credentials");
	const std::string text = "[default]\naws_access_key_id = DK\naws_secret_access_key = DS\n\n[other]\n"
	                         "aws_access_key_id=OK\naws_secret_access_key=OS\naws_session_token=OT\n";
	writeFileBytes(shared, text);
	EnvScope file("AWS_SHARED_CREDENTIALS_FILE", shared.c_str());
	EnvScope key("AWS_ACCESS_KEY_ID", nullptr);
	EnvScope secret("AWS_SECRET_ACCESS_KEY", nullptr);
	EnvScope token("AWS_SESSION_TOKEN", nullptr);
	{
		EnvScope profile("AWS_PROFILE", nullptr);
		SdkCredentials c = fetchSdkCredentials();
		ASSERT(c.accessKeyId == "DK" && c.secretKey == "DS" && c.sessionToken.empty());
	}
	{
		EnvScope profile("AWS_PROFILE", "other");
		SdkCredentials c = fetchSdkCredentials();
		ASSERT(c.accessKeyId == "OK" && c.secretKey == "OS" && c.sessionToken == "OT");
		// Variables come before the file.
		EnvScope k2("AWS_ACCESS_KEY_ID", "EK");
		EnvScope s2("AWS_SECRET_ACCESS_KEY", "ES");
		c = fetchSdkCredentials();
		ASSERT(c.accessKeyId == "EK" && c.secretKey == "ES" && c.sessionToken.empty());
		// sdk_auth replaces whatever the URL gave.
		Reference<S3BlobStoreEndpoint> b = S3BlobStoreEndpoint::fromUrl("blobstore://u:v@s3.x.com/r?sa=1", {});
		Future<Void> refreshed = b->updateSecret();
		co_await refreshed;
		ASSERT(b->credentials.get().apiKey == "EK" && b->credentials.get().secret == "ES");
	}
	// Nothing anywhere: the refresh fails.
	EnvScope none("AWS_SHARED_CREDENTIALS_FILE", joinPath(abspath(scratch.path()), "absent").c_str());
	Reference<S3BlobStoreEndpoint> b = S3BlobStoreEndpoint::fromUrl("blobstore://s3.x.com/r?sa=1", {});
	Future<Void> refreshed = b->updateSecret();
	co_await ready(refreshed);
	ASSERT_EQ(refreshed.getError().code(), int(error_code_backup_auth_missing));
	co_return Void();
}
