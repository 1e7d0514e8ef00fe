// The precedence of TLS settings and the blocking load. The environment is read at every call,
// so a variable changed while the process runs counts from the next load or use.
#include "flow/tls/TLSConfig.h"

#include <cstdio>

#include "flow/actor/Error.h"
#include "flow/platform/Files.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/platform/Path.h"

namespace {

// explicit > environment variable > the default file, when one exists and can be opened.
std::string effectivePath(const std::string& given, const char* variable, const char* defaultFile) {
	if (!given.empty()) return given;
	std::string fromEnvironment;
	if (getEnvironmentVar(variable, fromEnvironment)) return fromEnvironment;
	if (defaultFile) {
		std::string path = joinPath(getDefaultConfigPath(), defaultFile);
		if (fileExists(path)) return path;
	}
	return std::string();
}

// The file's bytes when there is a path, else the bytes given.
std::string loadItem(const std::string& path, const std::string& given, const char* what) {
	if (path.empty()) return given;
	try {
		return readFileBytes(path, FLOW_KNOBS->CERT_FILE_MAX_SIZE);
	} catch (const Error& e) {
		std::fprintf(stderr, "Warning: Error reading TLS %s [%s]: %s\n", what, path.c_str(), e.what());
		throw;
	}
}

} // namespace

std::string LoadedTLSConfig::getPassword() const {
	if (!password.empty()) return password;
	std::string fromEnvironment;
	getEnvironmentVar("QVN_TLS_PASSWORD", fromEnvironment);
	return fromEnvironment;
}

std::vector<std::string> LoadedTLSConfig::getVerifyPeers() const {
	if (!verifyPeers.empty()) return verifyPeers;
	std::string fromEnvironment;
	if (getEnvironmentVar("QVN_TLS_VERIFY_PEERS", fromEnvironment)) return {fromEnvironment};
	return {"Check.Valid=1"};
}

void TLSConfig::setCertificatePath(const std::string& path) {
	certPath = path;
	certBytes.clear();
}

void TLSConfig::setCertificateBytes(const std::string& bytes) {
	certBytes = bytes;
	certPath.clear();
}

void TLSConfig::setKeyPath(const std::string& path) {
	keyPath = path;
	keyBytes.clear();
}

void TLSConfig::setKeyBytes(const std::string& bytes) {
	keyBytes = bytes;
	keyPath.clear();
}

void TLSConfig::setCAPath(const std::string& path) {
	caPath = path;
	caBytes.clear();
}

void TLSConfig::setCABytes(const std::string& bytes) {
	caBytes = bytes;
	caPath.clear();
}

std::string TLSConfig::getCertificatePathSync() const {
	return effectivePath(certPath, "QVN_TLS_CERTIFICATE_FILE", "cert.pem");
}

std::string TLSConfig::getKeyPathSync() const {
	return effectivePath(keyPath, "QVN_TLS_KEY_FILE", "key.pem");
}

std::string TLSConfig::getCAPathSync() const {
	return effectivePath(caPath, "QVN_TLS_CA_FILE", nullptr);
}

LoadedTLSConfig TLSConfig::loadSync() const {
	LoadedTLSConfig loaded;
	loaded.certBytes = loadItem(getCertificatePathSync(), certBytes, "Certificate");
	loaded.keyBytes = loadItem(getKeyPathSync(), keyBytes, "Key");
	loaded.caBytes = loadItem(getCAPathSync(), caBytes, "CA");
	loaded.password = password;
	loaded.verifyPeers = verifyPeers;
	loaded.endpointType = endpointType;
	return loaded;
}
