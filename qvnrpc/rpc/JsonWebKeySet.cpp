// Reading a JSON Web Key Set: rapidjson for the text, OpenSSL's parameter builder for the keys.
#include "qvnrpc/rpc/JsonWebKeySet.h"

#include <memory>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <rapidjson/document.h>

#include "flow/trace/Trace.h"
#include "flow/util/Base64.h"

namespace {

// A member's bytes; absent when the member is missing, not a string, or not base64url.
Optional<std::vector<uint8_t>> base64UrlMember(const rapidjson::Value& key, const char* name) {
	auto member = key.FindMember(name);
	if (member == key.MemberEnd() || !member->value.IsString()) return {};
	Optional<std::string> bytes =
	    base64UrlDecode(std::string_view(member->value.GetString(), member->value.GetStringLength()));
	if (!bytes.present()) return {};
	return std::vector<uint8_t>(bytes.get().begin(), bytes.get().end());
}

struct ParamBuilderFree {
	void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamsFree {
	void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct ContextFree {
	void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BignumFree {
	void operator()(BIGNUM* n) const { BN_free(n); }
};

// Collects the parameters of one key and builds it.
class KeyBuilder {
public:
	KeyBuilder() : builder(OSSL_PARAM_BLD_new()) {}

	bool addNumber(const char* name, const std::vector<uint8_t>& bigEndian) {
		BIGNUM* n = BN_bin2bn(bigEndian.data(), int(bigEndian.size()), nullptr);
		if (!n) return false;
		numbers.emplace_back(n);
		return OSSL_PARAM_BLD_push_BN(builder.get(), name, n) == 1;
	}
	bool addText(const char* name, const char* text) {
		return OSSL_PARAM_BLD_push_utf8_string(builder.get(), name, text, 0) == 1;
	}
	bool addBytes(const char* name, const std::vector<uint8_t>& bytes) {
		return OSSL_PARAM_BLD_push_octet_string(builder.get(), name, bytes.data(), bytes.size()) == 1;
	}

	// Null when the library refuses the parameters.
	EVP_PKEY* build(const char* type, bool isPrivate) {
		std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
		std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
		EVP_PKEY* key = nullptr;
		if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
		    EVP_PKEY_fromdata(context.get(), &key, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) !=
		        1)
			return nullptr;
		return key;
	}

private:
	std::unique_ptr<OSSL_PARAM_BLD, ParamBuilderFree> builder;
	std::vector<std::unique_ptr<BIGNUM, BignumFree>> numbers;
};

struct CurveInfo {
	const char* jwkName;
	const char* groupName;
	size_t coordinateBytes;
};
constexpr CurveInfo curves[] = {{"P-256", "prime256v1", 32}, {"P-384", "secp384r1", 48}, {"P-521", "secp521r1", 66}};

Optional<JsonWebKeySet::Key> failKey(const char* issue) {
	TraceEvent(SevWarnAlways, "JsonWebKeyParseError").detail("Issue", issue);
	return {};
}

Optional<JsonWebKeySet::Key> parseEcKey(const rapidjson::Value& json) {
	auto crv = json.FindMember("crv");
	if (crv == json.MemberEnd() || !crv->value.IsString()) return failKey("EC key without crv");
	const CurveInfo* curve = nullptr;
	for (const CurveInfo& c : curves)
		if (crv->value.GetString() == std::string(c.jwkName)) curve = &c;
	if (!curve) return failKey("unsupported curve");
	auto x = base64UrlMember(json, "x"), y = base64UrlMember(json, "y");
	if (!x.present() || !y.present() || x.get().size() != curve->coordinateBytes ||
	    y.get().size() != curve->coordinateBytes)
		return failKey("EC key coordinates missing or malformed");
	std::vector<uint8_t> point{0x04};
	point.insert(point.end(), x.get().begin(), x.get().end());
	point.insert(point.end(), y.get().begin(), y.get().end());
	auto d = base64UrlMember(json, "d");
	KeyBuilder builder;
	bool ok = builder.addText(OSSL_PKEY_PARAM_GROUP_NAME, curve->groupName) &&
	          builder.addBytes(OSSL_PKEY_PARAM_PUB_KEY, point);
	if (d.present()) ok = ok && builder.addNumber(OSSL_PKEY_PARAM_PRIV_KEY, d.get());
	EVP_PKEY* key = ok ? builder.build("EC", d.present()) : nullptr;
	if (!key) return failKey("EC key rejected");
	if (d.present()) return JsonWebKeySet::Key(PrivateKey::adopt(key));
	uint8_t* der = nullptr;
	const int length = i2d_PUBKEY(key, &der);
	EVP_PKEY_free(key);
	if (length <= 0) return failKey("EC key rejected");
	PublicKey publicKey = PublicKey::fromDer(StringRef(der, length));
	OPENSSL_free(der);
	return JsonWebKeySet::Key(publicKey);
}

Optional<JsonWebKeySet::Key> parseRsaKey(const rapidjson::Value& json) {
	auto n = base64UrlMember(json, "n"), e = base64UrlMember(json, "e");
	if (!n.present() || !e.present() || n.get().empty() || e.get().empty()) return failKey("RSA key without n or e");
	KeyBuilder builder;
	bool ok = builder.addNumber(OSSL_PKEY_PARAM_RSA_N, n.get()) && builder.addNumber(OSSL_PKEY_PARAM_RSA_E, e.get());
	auto d = base64UrlMember(json, "d");
	if (d.present()) ok = ok && builder.addNumber(OSSL_PKEY_PARAM_RSA_D, d.get());
	EVP_PKEY* key = ok ? builder.build("RSA", d.present()) : nullptr;
	if (!key) return failKey("RSA key rejected");
	if (d.present()) return JsonWebKeySet::Key(PrivateKey::adopt(key));
	uint8_t* der = nullptr;
	const int length = i2d_PUBKEY(key, &der);
	EVP_PKEY_free(key);
	if (length <= 0) return failKey("RSA key rejected");
	PublicKey publicKey = PublicKey::fromDer(StringRef(der, length));
	OPENSSL_free(der);
	return JsonWebKeySet::Key(publicKey);
}

Optional<JsonWebKeySet> failSet(const char* issue) {
	TraceEvent(SevWarnAlways, "JsonWebKeySetParseError").detail("Issue", issue);
	return {};
}

} // namespace

Optional<JsonWebKeySet> JsonWebKeySet::parse(StringRef text) {
	rapidjson::Document document;
	document.Parse(reinterpret_cast<const char*>(text.begin()), text.size());
	if (document.HasParseError() || !document.IsObject()) return failSet("not a JSON object");
	auto keys = document.FindMember("keys");
	if (keys == document.MemberEnd() || !keys->value.IsArray()) return failSet("no keys array");
	JsonWebKeySet set;
	for (const rapidjson::Value& json : keys->value.GetArray()) {
		if (!json.IsObject()) return failSet("a key is not an object");
		auto kty = json.FindMember("kty"), kid = json.FindMember("kid");
		if (kid == json.MemberEnd() || !kid->value.IsString() || kty == json.MemberEnd() || !kty->value.IsString()) {
			failKey("key without kty or kid");
			return {};
		}
		const std::string type = kty->value.GetString();
		Optional<Key> key = type == "EC"    ? parseEcKey(json)
		                    : type == "RSA" ? parseRsaKey(json)
		                                    : failKey("unsupported kty");
		if (!key.present()) return {};
		set.keys.insert_or_assign(
		    Standalone<StringRef>(
		        StringRef(reinterpret_cast<const uint8_t*>(kid->value.GetString()), kid->value.GetStringLength())),
		    key.get());
	}
	return set;
}
