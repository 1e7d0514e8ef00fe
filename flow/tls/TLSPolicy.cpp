// The verify-peer rule parser and the peer decision. The rule language is close to the
// attribute-value syntax of distinguished names: key=value terms with backslash escapes.
#include "flow/tls/TLSPolicy.h"

#include <algorithm>
#include <stdexcept>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"
#include "flow/util/Hex.h"

namespace {

using Criteria = TLSPolicy::Criteria;
using MatchType = TLSPolicy::MatchType;
using X509Location = TLSPolicy::X509Location;

[[noreturn]] void parseError(const char* step) {
	throw std::runtime_error(step);
}

// The attribute keys a term may name.
constexpr std::string_view attributeKeys[] = {"C", "L", "O", "CN", "ST", "OU", "DC", "UID", "subjectAltName"};

// Characters a backslash takes literally.
constexpr std::string_view escapable = " \"#+,;<=>\\|";
// Characters that end a value unescaped.
constexpr std::string_view valueEnds = std::string_view("\"+,;<>\0", 7);

int abbrevToNID(std::string_view key) {
	if (std::find(std::begin(attributeKeys), std::end(attributeKeys), key) == std::end(attributeKeys))
		parseError("abbrevToNID");
	int nid = OBJ_sn2nid(std::string(key).c_str());
	if (nid == 0) parseError("abbrevToNID");
	return nid;
}

X509Location locationForNID(int nid) {
	const char* longName = OBJ_nid2ln(nid);
	if (!longName) parseError("locationForNID");
	return std::string_view(longName).starts_with("X509v3") ? X509Location::EXTENSION : X509Location::NAME;
}

// Events of pool threads are never suppressed: the suppression window lives on the network thread.
void suppressOnNetworkThread(TraceEvent& event, double seconds) {
	if (TraceEvent::isNetworkThread()) event.suppressRepeatsFor(seconds);
}

// The criteria as an IA5 string against the certificate's string, both as UTF-8; an empty or
// unconvertible side never matches.
bool valueMatches(const std::string& criteria, MatchType matchType, const ASN1_STRING* certValue) {
	ASN1_IA5STRING* expected = ASN1_IA5STRING_new();
	if (!expected) return false;
	unsigned char* want = nullptr;
	unsigned char* have = nullptr;
	int wantLength = -1, haveLength = -1;
	if (ASN1_STRING_set(expected, criteria.data(), int(criteria.size()))) {
		wantLength = ASN1_STRING_to_UTF8(&want, expected);
		haveLength = ASN1_STRING_to_UTF8(&have, certValue);
	}
	bool matches = false;
	if (wantLength > 0 && haveLength > 0) {
		std::string_view c(reinterpret_cast<char*>(want), size_t(wantLength));
		std::string_view v(reinterpret_cast<char*>(have), size_t(haveLength));
		switch (matchType) {
		case MatchType::EXACT:
			matches = c == v;
			break;
		case MatchType::PREFIX:
			matches = v.starts_with(c);
			break;
		case MatchType::SUFFIX:
			matches = v.ends_with(c);
			break;
		}
	}
	OPENSSL_free(want);
	OPENSSL_free(have);
	ASN1_STRING_free(expected);
	return matches;
}

// A name carrying the attribute twice never matches.
bool nameEntryMatches(X509_NAME* name, int nid, const Criteria& criteria) {
	int index = X509_NAME_get_index_by_NID(name, nid, -1);
	if (index < 0 || X509_NAME_get_index_by_NID(name, nid, index) >= 0) return false;
	return valueMatches(criteria.criteria, criteria.matchType,
	                    X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

// "TYPE:value" against the alternative names of that kind.
bool alternativeNameMatches(X509* cert, int nid, const Criteria& criteria) {
	if (nid != NID_subject_alt_name && nid != NID_issuer_alt_name) return false;
	size_t colon = criteria.criteria.find(':');
	if (colon == std::string::npos) return false;
	std::string_view type = std::string_view(criteria.criteria).substr(0, colon);
	std::string value = criteria.criteria.substr(colon + 1);
	auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, nid, nullptr, nullptr));
	if (!names) return false;
	bool matches = false;
	for (int i = 0; i < sk_GENERAL_NAME_num(names) && !matches; ++i) {
		const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
		const ASN1_STRING* text = nullptr;
		if (name->type == GEN_EMAIL && type == "EMAIL")
			text = name->d.rfc822Name;
		else if (name->type == GEN_DNS && type == "DNS")
			text = name->d.dNSName;
		else if (name->type == GEN_URI && type == "URI")
			text = name->d.uniformResourceIdentifier;
		else if (name->type == GEN_IPADD && type == "IP")
			text = name->d.iPAddress;
		matches = text && valueMatches(value, criteria.matchType, text);
	}
	sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
	return matches;
}

bool allMatch(const TLSPolicy::CriteriaSet& set, X509* cert, X509_NAME* name) {
	return std::all_of(set.begin(), set.end(), [&](const auto& entry) {
		switch (entry.second.location) {
		case X509Location::NAME:
			return nameEntryMatches(name, entry.first, entry.second);
		case X509Location::EXTENSION:
			return alternativeNameMatches(cert, entry.first, entry.second);
		}
		return false;
	});
}

std::string criteriaText(const TLSPolicy::CriteriaSet& set) {
	std::string text;
	for (const auto& [nid, criteria] : set)
		text += " { NID=" + std::to_string(nid) + ", Criteria=" + criteria.criteria + "},";
	return text;
}

} // namespace

TLSPolicy::Rule::Rule(std::string_view s) {
	size_t termStart = 0;
	while (termStart < s.size()) {
		size_t equals = s.find('=', termStart);
		if (equals == std::string_view::npos) parseError("parse_verify");
		MatchType matchType = MatchType::EXACT;
		size_t keyEnd = equals;
		if (equals > termStart && (s[equals - 1] == '>' || s[equals - 1] == '<')) {
			matchType = s[equals - 1] == '>' ? MatchType::PREFIX : MatchType::SUFFIX;
			keyEnd = equals - 1;
		}
		std::string_view key = s.substr(termStart, keyEnd - termStart);

		if (key.starts_with("Check.")) {
			if (equals + 1 >= s.size() || (equals + 2 < s.size() && s[equals + 2] != ',')) parseError("parse_verify");
			if (matchType != MatchType::EXACT) parseError("parse_verify: cannot prefix match Check");
			bool* flag = key == "Check.Unexpired" ? &verify_time : key == "Check.Valid" ? &verify_cert : nullptr;
			char value = s[equals + 1];
			if (!flag || (value != '0' && value != '1')) parseError("parse_verify");
			*flag = value == '1';
			termStart = equals + 3;
			continue;
		}

		CriteriaSet* set = &subjectCriteria;
		std::string_view attribute = key;
		if (size_t dot = key.find('.'); dot != std::string_view::npos) {
			std::string_view group = key.substr(0, dot);
			attribute = key.substr(dot + 1);
			if (group == "I" || group == "Issuer")
				set = &issuerCriteria;
			else if (group == "R" || group == "Root")
				set = &rootCriteria;
			else if (group != "S" && group != "Subject")
				parseError("parse_verify");
		}

		size_t valueStart = equals + 1;
		if (valueStart < s.size() && (s[valueStart] == ' ' || s[valueStart] == '#')) parseError("parse_verify");
		std::string value;
		size_t trailingSpaces = 0;
		size_t i = valueStart;
		while (i < s.size()) {
			char c = s[i];
			if (c == '\\') {
				if (i + 1 < s.size() && escapable.find(s[i + 1]) != std::string_view::npos) {
					value += s[i + 1];
					trailingSpaces = 0;
					i += 2;
					continue;
				}
				if (i + 2 < s.size() && hexDigitValue(s[i + 1]) >= 0 && hexDigitValue(s[i + 2]) >= 0) {
					value += char(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2]));
					trailingSpaces = 0;
					i += 3;
					continue;
				}
				break;
			}
			if (valueEnds.find(c) != std::string_view::npos) break;
			value += c;
			trailingSpaces = c == ' ' ? trailingSpaces + 1 : 0;
			++i;
		}
		size_t valueEnd = i - trailingSpaces;
		value.resize(value.size() - trailingSpaces);
		if (valueEnd == valueStart) parseError("parse_verify");

		int nid = abbrevToNID(attribute);
		std::pair<int, Criteria> entry(nid, Criteria{value, matchType, locationForNID(nid)});
		if (auto [existing, inserted] = set->insert(entry); !inserted) {
			TraceEvent event(SevWarn, "TLSKeyValueDuplicated");
			suppressOnNetworkThread(event, 60);
			event.detail("TermNID", nid)
			    .detail("NewCriteria", value)
			    .detail("ExistingCriteria", existing->second.criteria);
		}

		if (valueEnd != s.size() && s[valueEnd] != ',') parseError("parse_verify");
		termStart = valueEnd + 1;
	}
}

std::string TLSPolicy::Rule::toString() const {
	return "Rule{ verify_cert=" + std::to_string(int(verify_cert)) +
	       ", verify_time=" + std::to_string(int(verify_time)) + ", Subject=[" + criteriaText(subjectCriteria) +
	       " ], Issuer=[" + criteriaText(issuerCriteria) + " ], Root=[" + criteriaText(rootCriteria) + " ] }";
}

TLSPolicy::TLSPolicy(const LoadedTLSConfig& loaded, std::function<void()> onPolicyFailure)
    : onPolicyFailure(std::move(onPolicyFailure)) {
	setVerifyPeers(loaded.getVerifyPeers());
}

void TLSPolicy::setVerifyPeers(const std::vector<std::string>& verifyPeers) {
	for (const std::string& peers : verifyPeers) {
		try {
			size_t ruleStart = 0;
			size_t searchFrom = 0;
			for (;;) {
				size_t bar = peers.find('|', searchFrom);
				if (bar == std::string::npos) {
					rules.emplace_back(std::string_view(peers).substr(ruleStart));
					break;
				}
				searchFrom = bar + 1;
				if (bar > ruleStart && peers[bar - 1] == '\\') continue;
				rules.emplace_back(std::string_view(peers).substr(ruleStart, bar - ruleStart));
				ruleStart = bar + 1;
			}
		} catch (const std::runtime_error&) {
			rules.clear();
			TraceEvent(SevError, "QVNLibTLSVerifyPeersParseError").detail("Config", peers);
			throw tls_error();
		}
	}
}

std::optional<std::string> TLSPolicy::failureOf(const Rule& rule, STACK_OF(X509) * chain) {
	int length = chain ? sk_X509_num(chain) : 0;
	X509* leaf = length ? sk_X509_value(chain, 0) : nullptr;
	X509* root = length ? sk_X509_value(chain, length - 1) : nullptr;
	X509_NAME* subject = leaf ? X509_get_subject_name(leaf) : nullptr;
	if (!subject) return "Cert subject error";
	if (!allMatch(rule.subjectCriteria, leaf, subject)) return "Cert subject match failure";
	X509_NAME* issuer = X509_get_issuer_name(leaf);
	if (!issuer) return "Cert issuer error";
	if (!allMatch(rule.issuerCriteria, leaf, issuer)) return "Cert issuer match failure";
	X509_NAME* rootSubject = X509_get_subject_name(root);
	if (!rootSubject) return "Root subject error";
	if (!allMatch(rule.rootCriteria, root, rootSubject)) return "Root subject match failure";
	return std::nullopt;
}

bool TLSPolicy::verifyPeer(bool preverified, X509_STORE_CTX* store) const {
	STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
	for (const Rule& rule : rules)
		if (!rule.verify_cert && !failureOf(rule, chain)) return true;
	if (!preverified) {
		TraceEvent event(SevWarn, "TLSPolicyFailure");
		suppressOnNetworkThread(event, 1.0);
		event.detail("Reason", "preverification failed")
		    .detail("VerifyError", X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
		return false;
	}
	if (rules.empty()) return true;
	std::set<std::string> reasons;
	for (const Rule& rule : rules) {
		std::optional<std::string> failure = failureOf(rule, chain);
		if (!failure) return true;
		reasons.insert(*failure);
	}
	for (const std::string& reason : reasons) {
		TraceEvent event(SevWarn, "TLSPolicyFailure");
		suppressOnNetworkThread(event, 1.0);
		event.detail("Reason", reason);
	}
	return false;
}

std::string TLSPolicy::toString() const {
	std::string text = "TLSPolicy{ Rules=[";
	for (const Rule& rule : rules)
		text += " " + rule.toString() + ",";
	return text + " ] }";
}
