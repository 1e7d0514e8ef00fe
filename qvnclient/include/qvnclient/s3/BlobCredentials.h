// Blob credentials from outside the URL: the JSON credential files of the process (in order of
// precedence) and the provider chain of the environment (AWS_* variables, then the shared
// credentials file and profile). Nothing here runs commands or asks a metadata service.
#pragma once

#include <string>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/util/Optional.h"

// The parsed top-level JSON object of a file as text, or absent when it cannot be read or is not
// a JSON object.
Future<Optional<std::string>> tryReadJSONFile(std::string path);

struct SdkCredentials {
	std::string accessKeyId;
	std::string secretKey;
	std::string sessionToken;
};
// The environment's credentials: AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY / AWS_SESSION_TOKEN,
// else the profile (AWS_PROFILE, default "default") of the shared credentials file
// (AWS_SHARED_CREDENTIALS_FILE, default ~/.aws/credentials). Synchronous.
SdkCredentials fetchSdkCredentials();

// The process's credential file list (network global slot); may be null.
std::vector<std::string>* blobCredentialFiles();
