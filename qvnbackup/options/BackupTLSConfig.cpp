// Hands the collected TLS settings and credential files to the network layer.
#include "qvnbackup/options/BackupTLSConfig.h"

#include "flow/actor/Error.h"
#include "flow/util/Optional.h"
#include "flow/platform/Files.h"

namespace {

constexpr int TLS_CERT_PATH = 43;
constexpr int TLS_KEY_PATH = 46;
constexpr int TLS_VERIFY_PEERS = 47;
constexpr int TLS_CA_PATH = 53;
constexpr int TLS_PASSWORD = 54;

} // namespace

bool BackupTLSConfig::applyTlsOptions(const NetworkOptionSetter& setOption, std::FILE* err) const {
	// Each step: (option, value) pairs set in order, and the message naming the shown value.
	struct Step {
		std::vector<std::pair<int, const std::string*>> options;
		const char* message;
		const std::string* shown;
	};
	std::vector<Step> steps;
	if (!certificatePath.empty())
		steps.push_back(
		    {{{TLS_CERT_PATH, &certificatePath}}, "ERROR: cannot set TLS certificate path to ", &certificatePath});
	if (!caPath.empty()) steps.push_back({{{TLS_CA_PATH, &caPath}}, "ERROR: cannot set TLS CA path to ", &caPath});
	if (!keyPath.empty()) {
		Step key{{}, "ERROR: cannot set TLS key path to ", &keyPath};
		// A password alone means nothing: it unlocks the key file and goes only with it.
		if (!password.empty()) key.options.emplace_back(TLS_PASSWORD, &password);
		key.options.emplace_back(TLS_KEY_PATH, &keyPath);
		steps.push_back(key);
	}
	if (!verifyPeers.empty())
		steps.push_back(
		    {{{TLS_VERIFY_PEERS, &verifyPeers}}, "ERROR: cannot set TLS peer verification to ", &verifyPeers});

	for (const Step& step : steps) {
		Optional<Error> refused;
		try {
			for (const auto& [option, value] : step.options)
				setOption(option, Optional<std::string>(*value));
		} catch (...) {
			refused = currentError();
		}
		if (refused.present()) {
			std::fprintf(err, "%s%s (%s)\n", step.message, step.shown->c_str(), refused.get().what());
			return false;
		}
	}
	return true;
}

void BackupTLSConfig::addBlobCredentialsFromEnvironment(std::vector<std::string>* networkList) {
	std::string value;
	if (getEnvironmentVar("QVN_BLOB_CREDENTIALS", value)) {
		size_t start = 0;
		while (start <= value.size()) {
			size_t colon = value.find(':', start);
			if (colon == std::string::npos) colon = value.size();
			if (colon > start) blobCredentials.push_back(value.substr(start, colon - start));
			start = colon + 1;
		}
	}
	if (!networkList) return;
	networkList->insert(networkList->end(), blobCredentials.begin(), blobCredentials.end());
}
