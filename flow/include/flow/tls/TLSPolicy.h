// TLSPolicy: whether the certificate chain a TLS peer presents is acceptable, judged by the
// verify-peer rules of a loaded TLS configuration. The verification callback of every TLS stream
// asks it once per certificate of the chain, on whichever thread runs the handshake.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/x509.h>

#include "flow/util/Reference.h"
#include "flow/tls/TLSConfig.h"

class TLSPolicy : public ThreadUnsafeReferenceCounted<TLSPolicy> {
public:
	enum class MatchType : int32_t { EXACT = 0, PREFIX = 1, SUFFIX = 2 };
	enum class X509Location : int32_t { NAME = 0, EXTENSION = 1 };

	struct Criteria {
		std::string criteria;
		MatchType matchType = MatchType::EXACT;
		X509Location location = X509Location::NAME;
		auto operator<=>(const Criteria&) const = default;
	};
	// (OpenSSL NID, criteria), ordered by NID, then text, match type and location.
	using CriteriaSet = std::set<std::pair<int, Criteria>>;

	// One rule: comma-separated key=value terms ("S.CN=a", "I.O>=Quo", "Check.Valid=0").
	struct Rule {
		// Throws std::runtime_error naming the parser step that failed.
		explicit Rule(std::string_view text);
		std::string toString() const;

		CriteriaSet subjectCriteria;
		CriteriaSet issuerCriteria;
		CriteriaSet rootCriteria;
		bool verify_cert = true;
		bool verify_time = true;
	};

	// Rules from the configuration's verify-peer strings (with their fallbacks). Throws tls_error
	// when one does not parse.
	TLSPolicy(const LoadedTLSConfig& loaded, std::function<void()> onPolicyFailure);
	virtual ~TLSPolicy() = default;

	// Appends the rules of every string ("|" separates rules, "\|" does not); on a parse error
	// clears every rule, traces "QVNLibTLSVerifyPeersParseError" and throws tls_error.
	void setVerifyPeers(const std::vector<std::string>& verifyPeers);
	// The verdict for one certificate: OpenSSL's own (`preverified`) and the rules on the chain.
	bool verifyPeer(bool preverified, X509_STORE_CTX* store) const;
	std::string toString() const;

	std::vector<Rule> rules;
	// Run by the stream's verification callback on each rejection; may be empty.
	std::function<void()> onPolicyFailure;

private:
	// Empty when the rule matches the chain, else why not.
	static std::optional<std::string> failureOf(const Rule& rule, STACK_OF(X509) * chain);
};
