// Credential refresh: the files of the process are read all at once and decided in list order;
// with sdk_auth the environment's provider chain replaces whatever the URL gave.
#include "qvnclient/s3/BlobCredentials.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/actor/WaitForAll.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"
#include "qvnclient/s3/S3BlobStore.h"
#include "qvnrpc/file/IAsyncFile.h"

std::vector<std::string>* blobCredentialFiles() {
	return static_cast<std::vector<std::string>*>(g_network->getGlobal(GlobalBlobCredentialFiles));
}

Future<Optional<std::string>> tryReadJSONFile(std::string path) {
	const char* errorEventType = "BlobCredentialFileError";
	Optional<Error> failure;
	try {
		Future<Reference<IAsyncFile>> opening = IAsyncFileSystem::filesystem()->open(
		    path, IAsyncFile::OPEN_NO_AIO | IAsyncFile::OPEN_READONLY | IAsyncFile::OPEN_UNCACHED, 0);
		Reference<IAsyncFile> f = co_await opening;
		Future<int64_t> sizing = f->size();
		const int64_t size = co_await sizing;
		if (size >= INT32_MAX) throw internal_error();
		std::string buf(size_t(size), '\0');
		Future<int> reading = f->read(buf.data(), int(size), 0);
		const int n = co_await reading;
		if (n != size) throw internal_error();
		errorEventType = "BlobCredentialFileParseFailed";
		nlohmann::json doc = nlohmann::json::parse(buf, nullptr, false);
		if (doc.is_discarded() || !doc.is_object()) {
			TraceEvent(SevWarn, "BlobCredentialFileNotJSONObject").suppressRepeatsFor(60).detail("File", path);
			co_return Optional<std::string>();
		}
		co_return Optional<std::string>(buf);
	} catch (...) {
		failure = currentError();
	}
	if (failure.get().code() == error_code_operation_cancelled) throw failure.get();
	TraceEvent(SevWarn, errorEventType).suppressRepeatsFor(60).setError(failure.get()).detail("File", path);
	co_return Optional<std::string>();
}

namespace {

std::string envText(const char* name) {
	const char* v = std::getenv(name);
	return v ? std::string(v) : std::string();
}

std::string trimmedText(const std::string& s) {
	const size_t b = s.find_first_not_of(" \t\r");
	if (b == std::string::npos) return std::string();
	const size_t e = s.find_last_not_of(" \t\r");
	return s.substr(b, e - b + 1);
}

// The named profile's keys of an INI-style shared credentials file.
SdkCredentials fromSharedFile(const std::string& path, const std::string& profile) {
	SdkCredentials c;
	std::ifstream in(path);
	std::string line, section;
	while (std::getline(in, line)) {
		line = trimmedText(line);
		if (line.empty() || line[0] == '#' || line[0] == ';') continue;
		if (line.front() == '[' && line.back() == ']') {
			section = trimmedText(line.substr(1, line.size() - 2));
			continue;
		}
		if (section != profile) continue;
		const size_t eq = line.find('=');
		if (eq == std::string::npos) continue;
		const std::string key = trimmedText(line.substr(0, eq)), value = trimmedText(line.substr(eq + 1));
		if (key == "aws_access_key_id") c.accessKeyId = value;
		if (key == "aws_secret_access_key") c.secretKey = value;
		if (key == "aws_session_token") c.sessionToken = value;
	}
	return c;
}

} // namespace

SdkCredentials fetchSdkCredentials() {
	static bool initialised = false;
	if (!initialised) {
		initialised = true;
		TraceEvent("AWSSDKInitSuccessful");
	}
	SdkCredentials c;
	c.accessKeyId = envText("AWS_ACCESS_KEY_ID");
	c.secretKey = envText("AWS_SECRET_ACCESS_KEY");
	c.sessionToken = envText("AWS_SESSION_TOKEN");
	if (!c.accessKeyId.empty() || !c.secretKey.empty()) return c;
	std::string file = envText("AWS_SHARED_CREDENTIALS_FILE");
	if (file.empty()) {
		const std::string home = envText("HOME");
		if (home.empty()) return c;
		file = home + "/.aws/credentials";
	}
	std::string profile = envText("AWS_PROFILE");
	if (profile.empty()) profile = "default";
	return fromSharedFile(file, profile);
}

namespace {

Future<Void> updateSecret_impl(Reference<S3BlobStoreEndpoint> b) {
	if (b->knobs.sdk_auth) {
		const double start = platformTimerMonotonic();
		const SdkCredentials sdk = fetchSdkCredentials();
		const double elapsed = platformTimerMonotonic() - start;
		if (sdk.accessKeyId.empty() && sdk.secretKey.empty()) {
			TraceEvent(SevWarn, "S3BlobStoreAWSCredsEmpty");
			throw backup_auth_missing();
		}
		TraceEvent("S3BlobStoreGotSdkCredentials").suppressRepeatsFor(60).detail("Duration", elapsed);
		b->credentials = S3BlobStoreEndpoint::Credentials{sdk.accessKeyId, sdk.secretKey, sdk.sessionToken};
		co_return Void();
	}
	std::vector<std::string>* files = blobCredentialFiles();
	if (!files || !b->credentials.present()) co_return Void();

	std::vector<Future<Optional<std::string>>> reads;
	for (const std::string& path : *files)
		reads.push_back(tryReadJSONFile(path));
	Future<Void> all = waitForAllReady(reads);
	co_await all;
	if (reads.empty()) throw backup_auth_missing();

	const std::string key = b->credentialsKey();
	bool foundUnreadable = false;
	for (const auto& read : reads) {
		const Optional<std::string> text = read.get();
		if (!text.present()) {
			foundUnreadable = true;
			continue;
		}
		const nlohmann::json doc = nlohmann::json::parse(text.get(), nullptr, false);
		auto accounts = doc.find("accounts");
		if (accounts == doc.end() || !accounts->is_object()) continue;
		auto account = accounts->find(key);
		if (account == accounts->end() || !account->is_object()) continue;
		auto stringMember = [&account](const char* name) -> Optional<std::string> {
			auto m = account->find(name);
			if (m == account->end() || !m->is_string()) return {};
			return m->get<std::string>();
		};
		S3BlobStoreEndpoint::Credentials creds = b->credentials.get();
		if (b->needApiKey) {
			const Optional<std::string> apiKey = stringMember("api_key");
			if (!apiKey.present()) continue;
			creds.apiKey = apiKey.get();
		}
		if (b->needSecret) {
			const Optional<std::string> secret = stringMember("secret");
			if (!secret.present()) continue;
			creds.secret = secret.get();
		}
		if (const Optional<std::string> token = stringMember("token"); token.present()) creds.securityToken = token.get();
		b->credentials = creds;
		co_return Void();
	}
	if (foundUnreadable) throw backup_auth_unreadable();
	throw backup_auth_missing();
}

} // namespace

Future<Void> S3BlobStoreEndpoint::updateSecret() {
	return updateSecret_impl(Reference<S3BlobStoreEndpoint>::addRef(this));
}

std::string S3BlobStoreEndpoint::credentialsKey() const {
	return (needApiKey || !credentials.present() ? std::string() : credentials.get().apiKey) + "@" + host;
}
