// The TLS settings and blob-credential files of one run, collected while the command line is
// read and handed to the lower layers at two fixed points of the start-up: the TLS settings as
// network options before the network exists, the credential files once it does.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "flow/util/Optional.h"

struct BackupTLSConfig {
	std::string certificatePath;
	std::string keyPath;
	std::string caPath;
	std::string password;
	std::string verifyPeers;
	std::vector<std::string> blobCredentials;

	// Sets one network option by number, with a value or without one; throws the option layer's
	// Error when it refuses it.
	using NetworkOptionSetter = std::function<void(int option, const Optional<std::string>& value)>;

	// Certificate (43), CA (53), password (54, only with a key path) then key (46), verify
	// peers (47); each only when given. The first refusal writes its message and gives false.
	bool applyTlsOptions(const NetworkOptionSetter& setOption, std::FILE* err = stderr) const;

	// Appends the non-empty names of QVN_BLOB_CREDENTIALS (split at ':') after the files of the
	// command line, then publishes the whole list to `networkList` when there is one.
	void addBlobCredentialsFromEnvironment(std::vector<std::string>* networkList);
};
