// TLSConfig: the TLS settings as given (each PEM item as a path or as text, a key password and
// the verify-peer rules), and LoadedTLSConfig, the same after the files are read. An explicit
// setting wins over an environment variable, which wins over a default file in the default
// configuration directory (certificate and key only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TLSEndpointType : int32_t { UNSET = 0, CLIENT = 1, SERVER = 2 };

struct LoadedTLSConfig {
	std::string certBytes;
	std::string keyBytes;
	std::string caBytes;
	std::string password;
	std::vector<std::string> verifyPeers;
	TLSEndpointType endpointType = TLSEndpointType::UNSET;

	// The password, else QVN_TLS_PASSWORD, else empty.
	std::string getPassword() const;
	// The rules, else QVN_TLS_VERIFY_PEERS (even empty), else "Check.Valid=1".
	std::vector<std::string> getVerifyPeers() const;
};

class TLSConfig {
public:
	explicit TLSConfig(TLSEndpointType endpointType = TLSEndpointType::UNSET) : endpointType(endpointType) {}

	// A path and the bytes of the same item exclude each other: setting one clears the other.
	void setCertificatePath(const std::string& path);
	void setCertificateBytes(const std::string& bytes);
	void setKeyPath(const std::string& path);
	void setKeyBytes(const std::string& bytes);
	void setCAPath(const std::string& path);
	void setCABytes(const std::string& bytes);
	void setPassword(const std::string& value) { password = value; }
	void setVerifyPeers(const std::vector<std::string>& rules) { verifyPeers = rules; }

	// The file each item is read from; empty when its bytes are used instead.
	std::string getCertificatePathSync() const;
	std::string getKeyPathSync() const;
	std::string getCAPathSync() const;

	// Reads the files with blocking reads; a file that cannot be read is reported on standard
	// error and its error thrown, leaving the later items unread.
	LoadedTLSConfig loadSync() const;

	TLSEndpointType getEndpointType() const { return endpointType; }

private:
	std::string certPath;
	std::string keyPath;
	std::string caPath;
	std::string certBytes;
	std::string keyBytes;
	std::string caBytes;
	std::string password;
	std::vector<std::string> verifyPeers;
	TLSEndpointType endpointType;
};
