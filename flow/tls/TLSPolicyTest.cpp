// The verify-peer rule language (what parses, what each term becomes, what is refused) and the
// peer decision on small self-made certificates.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <openssl/objects.h>
#include <openssl/x509_vfy.h>

#include "flow/actor/Error.h"
#include "flow/tls/MkCert.h"
#include "flow/tls/TLSPolicy.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

using Criteria = TLSPolicy::Criteria;
using MatchType = TLSPolicy::MatchType;
using X509Location = TLSPolicy::X509Location;

LoadedTLSConfig withRules(std::vector<std::string> rules) {
	LoadedTLSConfig loaded;
	loaded.verifyPeers = std::move(rules);
	return loaded;
}

// The policy of the rules, or nothing when they do not parse (tls_error).
std::optional<TLSPolicy> parse(std::vector<std::string> rules) {
	try {
		return std::optional<TLSPolicy>(std::in_place, withRules(std::move(rules)), nullptr);
	} catch (const Error& e) {
		ASSERT_EQ(e.code(), error_code_tls_error);
		return std::nullopt;
	}
}

// One subject criterion of a one-rule policy.
std::pair<int, Criteria> onlySubjectEntry(const std::string& rule) {
	std::optional<TLSPolicy> policy = parse({rule});
	ASSERT(policy && policy->rules.size() == 1 && policy->rules[0].subjectCriteria.size() == 1);
	return *policy->rules[0].subjectCriteria.begin();
}

// A self-signed certificate with the given subject attributes and extensions.
std::shared_ptr<X509> makeCert(std::vector<std::pair<std::string, std::string>> subject,
                               std::vector<std::pair<std::string, std::string>> extensions = {}) {
	mkcert::CertSpec spec = mkcert::CertSpec::make(mkcert::CertKind::ServerRoot);
	spec.subjectName = std::move(subject);
	spec.extensions = std::move(extensions);
	return mkcert::makeCertificate(spec, mkcert::CertAndKeyNative()).cert;
}

// The policy's verdict on a one-certificate chain.
bool decide(const TLSPolicy& policy, const std::shared_ptr<X509>& cert, bool preverified) {
	X509_STORE_CTX* context = X509_STORE_CTX_new();
	STACK_OF(X509)* chain = sk_X509_new_null();
	X509_up_ref(cert.get()); // the context frees the chain with its certificates
	sk_X509_push(chain, cert.get());
	X509_STORE_CTX_set0_verified_chain(context, chain);
	bool verdict = policy.verifyPeer(preverified, context);
	X509_STORE_CTX_free(context);
	return verdict;
}

} // namespace

TEST_CASE("/flow/TLSPolicy/parse/accepted") {
	struct Case {
		const char* rule;
		const char* value;
		MatchType matchType;
	};
	const Case cases[] = {
	    {"S.CN=a\\,b", "a,b", MatchType::EXACT},
	    {"S.CN=a\\2Cb", "a,b", MatchType::EXACT},
	    {"S.CN=abc\\ ", "abc ", MatchType::EXACT},
	    {"S.CN=a#b", "a#b", MatchType::EXACT},
	    {"S.CN=a=b", "a=b", MatchType::EXACT},
	    {"CN>=web", "web", MatchType::PREFIX},
	    {"Subject.CN<=.example", ".example", MatchType::SUFFIX},
	    {"S.CN=a\\|b", "a|b", MatchType::EXACT},
	};
	for (const Case& c : cases) {
		auto [nid, criteria] = onlySubjectEntry(c.rule);
		ASSERT_EQ(nid, NID_commonName);
		ASSERT_EQ(criteria.criteria, std::string(c.value));
		ASSERT(criteria.matchType == c.matchType && criteria.location == X509Location::NAME);
	}

	auto [altNid, alt] = onlySubjectEntry("subjectAltName=DNS:a.example");
	ASSERT(altNid == NID_subject_alt_name && alt.location == X509Location::EXTENSION &&
	       alt.criteria == "DNS:a.example");

	std::optional<TLSPolicy> checks = parse({"Check.Valid=0,Check.Unexpired=0,I.O=x,R.C=DE"});
	ASSERT(checks && checks->rules.size() == 1);
	const TLSPolicy::Rule& rule = checks->rules[0];
	ASSERT(!rule.verify_cert && !rule.verify_time && rule.issuerCriteria.size() == 1 && rule.rootCriteria.size() == 1);
	ASSERT_EQ(checks->toString(),
	          std::string("TLSPolicy{ Rules=[ Rule{ verify_cert=0, verify_time=0, Subject=[ ], Issuer=[ { NID=") +
	              std::to_string(NID_organizationName) +
	              ", Criteria=x}, ], Root=[ { NID=" + std::to_string(NID_countryName) + ", Criteria=DE}, ] }, ] }");

	// Rule counts: "|" splits, "\|" does not, a final "|" adds an empty rule, "" is one rule.
	const std::pair<const char*, size_t> splits[] = {
	    {"S.CN=a|S.CN=b", 2}, {"S.CN=a\\|b", 1}, {"S.CN=a|", 2}, {"", 1}, {"Check.Valid=1,", 1}};
	for (auto [text, count] : splits) {
		std::optional<TLSPolicy> policy = parse({text});
		ASSERT(policy && policy->rules.size() == count);
	}
	// No rule given: "Check.Valid=1".
	std::optional<TLSPolicy> fallback = parse({});
	ASSERT(fallback && fallback->rules.size() == 1 && fallback->rules[0].verify_cert);
	co_return Void();
}

TEST_CASE("/flow/TLSPolicy/parse/refused") {
	const char* refused[] = {
	    "S.CN=a\\zz",
	    "S.CN=a\\",
	    "S.CN=abc ",
	    "S.CN= abc",
	    "S.CN=#abc",
	    "Check.Valid>=1",
	    "Check.Valid=2",
	    "Check.Valid=10",
	    "Check.Other=1",
	    "X.CN=a",
	    "S.CNX=a",
	    "S.CN=",
	    "CN",
	    "S.CN=a+b",
	    "S.CN=a;O=b",
	};
	for (const char* rule : refused) {
		TraceEventCapture capture;
		ASSERT(!parse({rule}));
		auto events = capture.eventsOfType("QVNLibTLSVerifyPeersParseError");
		ASSERT_EQ(events.size(), size_t(1));
		// (The trace escapes backslashes.)
		if (std::string_view(rule).find('\\') == std::string_view::npos)
			ASSERT_EQ(TraceEventCapture::field(events[0], "Config"), std::string(rule));
	}
	// A bad second string clears the rules of the first as well.
	TLSPolicy policy(withRules({"S.CN=a"}), nullptr);
	try {
		policy.setVerifyPeers({"S.CN=b", "S.CN="});
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_tls_error);
	}
	ASSERT(policy.rules.empty());
	co_return Void();
}

TEST_CASE("/flow/TLSPolicy/verifyPeer") {
	auto named = [](const char* cn) { return makeCert({{"commonName", cn}, {"organizationName", "Quorvane"}}); };
	std::shared_ptr<X509> a = named("a"), b = named("b"), c = named("c"), web = named("webserver"),
	                      dotted = named("a.example");
	std::shared_ptr<X509> twice = makeCert({{"commonName", "a"}, {"commonName", "a"}});
	std::shared_ptr<X509> withEmail = makeCert({{"commonName", "m"}}, {{"subjectAltName", "email:x"}});
	std::shared_ptr<X509> withDns = makeCert({{"commonName", "m"}}, {{"subjectAltName", "DNS:x"}});

	struct Case {
		std::vector<std::string> rules;
		std::shared_ptr<X509> cert;
		bool preverified;
		bool accepted;
		const char* reason; // of the one "TLSPolicyFailure" a rejection writes
	};
	const Case cases[] = {
	    {{"Check.Valid=0"}, c, false, true, nullptr},
	    {{"Check.Valid=0,S.CN=a"}, a, false, true, nullptr},
	    {{"Check.Valid=0,S.CN=a"}, b, false, false, "preverification failed"},
	    {{"Check.Valid=0,S.CN=a|S.CN=b"}, b, true, true, nullptr},
	    {{"S.CN=a|S.CN=b"}, b, true, true, nullptr},
	    {{"S.CN=a|S.CN=b"}, c, true, false, "Cert subject match failure"},
	    {{"CN=a,O=Quorvane"}, a, true, true, nullptr},
	    {{"CN=a,O=Other"}, a, true, false, "Cert subject match failure"},
	    {{"S.CN>=web"}, web, true, true, nullptr},
	    {{"S.CN<=.example"}, dotted, true, true, nullptr},
	    {{"I.CN=a"}, a, true, true, nullptr},
	    {{"I.CN=b"}, a, true, false, "Cert issuer match failure"},
	    {{"R.CN=b"}, a, true, false, "Root subject match failure"},
	    {{"S.CN=a"}, twice, true, false, "Cert subject match failure"},
	    {{"subjectAltName=DNS:x"}, withDns, true, true, nullptr},
	    {{"subjectAltName=DNS:x"}, withEmail, true, false, "Cert subject match failure"},
	    {{"subjectAltName=EMAIL:x"}, withEmail, true, true, nullptr},
	    {{"subjectAltName=DNS"}, withDns, true, false, "Cert subject match failure"},
	    {{"Check.Valid=1"}, a, false, false, "preverification failed"},
	};
	for (const Case& test : cases) {
		TLSPolicy policy(withRules(test.rules), nullptr);
		TraceEventCapture capture;
		ASSERT_EQ(decide(policy, test.cert, test.preverified), test.accepted);
		auto failures = capture.eventsOfType("TLSPolicyFailure");
		if (test.accepted) {
			ASSERT(failures.empty());
		} else if (failures.size() == 1) {
			// Repeats within a second are suppressed; a written event names the reason.
			ASSERT_EQ(TraceEventCapture::field(failures[0], "Reason"), std::string(test.reason));
		}
	}
	co_return Void();
}
