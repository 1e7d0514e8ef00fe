// Mutation-log value decoding on hand-built values: framing refusals, every truncation, the
// key-version filter, clipped clears and moved prefixes, the tenant-map flag, tenant checks, and
// encrypted records (decrypted, or skipped when their keys are missing).
#include "qvnclient/backup/BackupLogValueDecoder.h"

#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/crypto/BlobCipher.h"
#include "support/FakeKeyProxy.h"
#include "support/TestTransport.h"

namespace {

using Info = fakekp::TestClientDBInfo;

std::string le(uint64_t v, int n) {
	std::string s;
	for (int i = 0; i < n; ++i)
		s += char(uint8_t(v >> (8 * i)));
	return s;
}

std::string record(uint32_t type, const std::string& p1, const std::string& p2) {
	return le(type, 4) + le(uint32_t(p1.size()), 4) + le(uint32_t(p2.size()), 4) + p1 + p2;
}

std::string logValue(const std::vector<std::string>& records, uint64_t protocol = BACKUP_LOG_VALUE_MIN_PROTOCOL + 1) {
	std::string body;
	for (const std::string& r : records)
		body += r;
	return le(protocol, 8) + le(uint32_t(body.size()), 4) + body;
}

struct Decoded {
	Arena arena;
	VectorRef<MutationRef> result;
	VectorRef<Optional<MutationRef>> encryptedCopies;
	int decodedBytes = 0;
	bool touchesTenantMap = false;
	Optional<Error> error;

	std::vector<std::string> texts() const {
		std::vector<std::string> out;
		for (const MutationRef& m : result)
			out.push_back(std::to_string(int(m.type)) + ":" + m.param1.toString() + "-" + m.param2.toString());
		return out;
	}
};

struct Setup {
	KeyRangeMap<Version> versions{Version(0)};
	DatabaseConfiguration config;
	TenantNameMap tenants;
	Reference<AsyncVar<Info>> info = makeReference<AsyncVar<Info>>();
	std::string addPrefix, removePrefix;
	Version version = 10;
	bool provisionalProxy = false;
	Setup() {
		config.tenantMode = 0;
		config.encryptionAtRestMode = 0;
	}
};

Future<Void> decode(Setup* s, std::string value, Decoded* d) {
	Future<Void> f = decodeBackupLogValue(&d->arena, &d->result, &d->encryptedCopies, &d->decodedBytes,
	                                      &d->touchesTenantMap, Standalone<StringRef>(StringRef(value)),
	                                      Key(StringRef(s->addPrefix)), Key(StringRef(s->removePrefix)), s->version,
	                                      &s->versions, s->config, s->info, &s->tenants, s->provisionalProxy);
	ErrorOr<Void> r = co_await errorOr(f);
	if (r.isError()) d->error = r.getError();
	co_return Void();
}

int codeOf(const Decoded& d) {
	return d.error.present() ? d.error.get().code() : 0;
}

// An Encrypted record of `inner` under `key`, configurable header without a token.
std::string sealedRecord(const MutationRef& inner, Reference<BlobCipherKey> key) {
	BinaryWriter writer(PresetVersion(ProtocolVersion(ENCRYPT_HEADER_PROTOCOL_VERSION)));
	writer << inner;
	uint8_t iv[16] = {};
	iv[0] = 1;
	EncryptBlobCipherAes265Ctr cipher(key, {}, iv, 16, ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE, BlobCipherMetrics::TEST);
	Arena arena;
	BlobCipherEncryptHeaderRef header;
	StringRef ct = cipher.encrypt(writer.getData(), writer.getLength(), &header, arena);
	return record(MutationRef::Encrypted, BlobCipherEncryptHeaderRef::serialize(header).toString(), ct.toString());
}

} // namespace

TEST_CASE("/backup/logValue/framing") {
	Setup s;
	const std::string set = record(MutationRef::SetValue, "k", "v");
	const std::string two = logValue({set, record(MutationRef::ClearRange, "a", "b")});
	struct Case {
		std::string value;
		int error;
		size_t outputs;
	};
	std::string extra = logValue({set}) + "xx";
	std::string missing = logValue({set});
	missing.pop_back();
	std::string shortHeader = logValue({set});
	// A total that claims five more bytes, which cannot hold a record header.
	shortHeader = le(BACKUP_LOG_VALUE_MIN_PROTOCOL + 1, 8) + le(uint32_t(set.size() + 5), 4) + set + "12345";
	std::string pastEnd = le(BACKUP_LOG_VALUE_MIN_PROTOCOL + 1, 8) + le(uint32_t(set.size()), 4) + le(0, 4) + le(1, 4) +
	                      le(2, 4) + "k" + "v";
	const Case cases[] = {
	    {logValue({}), 0, 0},
	    {two, 0, 2},
	    {logValue({set}, BACKUP_LOG_VALUE_MIN_PROTOCOL), error_code_incompatible_protocol_version, 0},
	    {missing, error_code_restore_missing_data, 0},
	    {extra, error_code_restore_corrupted_data, 1},
	    {logValue({record(24, "k", "v")}), error_code_internal_error, 0},
	    {pastEnd, error_code_internal_error, 0},
	    {shortHeader, error_code_internal_error, 1},
	};
	for (const Case& c : cases) {
		Decoded d;
		co_await decode(&s, c.value, &d);
		ASSERT_EQ(codeOf(d), c.error);
		ASSERT_EQ(size_t(d.result.size()), c.outputs);
		ASSERT_EQ(d.result.size(), d.encryptedCopies.size());
	}
	// Every truncation of a good value is refused, never read past.
	for (size_t length = 0; length < two.size(); ++length) {
		Decoded d;
		const std::string truncated = two.substr(0, length);
		co_await decode(&s, truncated, &d);
		ASSERT(d.error.present());
	}
	co_return Void();
}

TEST_CASE("/backup/logValue/versionsAndPrefixes") {
	struct Case {
		std::vector<std::pair<std::string, Version>> ranges; // begin of each range from "" on, its version
		std::string add, remove;
		std::string value;
		std::vector<std::string> expected;
		int error;
	};
	const std::string set = record(MutationRef::SetValue, "k", "v");
	const Case cases[] = {
	    // The range of the key at -1, at the mutation's version, and below it.
	    {{{"", -1}}, "", "", logValue({set}), {}, 0},
	    {{{"", 10}}, "", "", logValue({set}), {}, 0},
	    {{{"", 9}}, "", "", logValue({set}), {"0:k-v"}, 0},
	    // A clear over a range that still needs it and one that already has it.
	    {{{"", 0}, {"a", 5}, {"m", 20}, {"z", 0}}, "", "", logValue({record(1, "a", "z")}), {"1:a-m"}, 0},
	    // Clears to the end of the source key space end at the end of the destination's.
	    {{{"", 0}}, "p", "", logValue({record(1, "a", "\xff\xff")}), {"1:pa-q"}, 0},
	    {{{"", 0}}, "p", "x", logValue({record(1, "xa", "y")}), {"1:pa-q"}, 0},
	    {{{"", 0}}, "", "x", logValue({record(1, "xa", "y")}), {"1:a-\xff\xff"}, 0},
	    {{{"", 0}}, "p", "x", logValue({record(1, "xa", "xm")}), {"1:pa-pm"}, 0},
	    // A key outside the prefix to remove is corrupt data, not a shortened wrong key.
	    {{{"", 0}},
	     "",
	     "ab",
	     logValue({record(MutationRef::SetValue, "cdz", "v")}),
	     {},
	     error_code_restore_corrupted_data},
	    {{{"", 0}}, "", "", logValue({record(1, "b", "a")}), {}, error_code_inverted_range},
	};
	for (const Case& c : cases) {
		Setup s;
		s.addPrefix = c.add;
		s.removePrefix = c.remove;
		for (size_t i = 0; i < c.ranges.size(); ++i) {
			const std::string end = i + 1 < c.ranges.size() ? c.ranges[i + 1].first : std::string("\xff\xff");
			s.versions.insert(KeyRangeRef(StringRef(c.ranges[i].first), StringRef(end)), c.ranges[i].second);
		}
		Decoded d;
		co_await decode(&s, c.value, &d);
		ASSERT_EQ(codeOf(d), c.error);
		ASSERT(d.texts() == c.expected);
	}
	co_return Void();
}

TEST_CASE("/backup/logValue/tenants") {
	// The tenant-map flag, on the mutation as produced.
	struct Touch {
		std::string value;
		bool touches;
	};
	const Touch touches[] = {
	    {logValue({record(MutationRef::SetValue, "\xff/tenant/map/x", "v")}), true},
	    {logValue({record(1, "\xff/tenant/", "\xff/tenant/z")}), true},
	    {logValue({record(1, "\xff/tenant/", "\xff/tenant/map/")}), false},
	};
	for (const Touch& t : touches) {
		Setup s;
		Decoded d;
		co_await decode(&s, t.value, &d);
		ASSERT(!d.error.present());
		ASSERT_EQ(d.touchesTenantMap, t.touches);
	}

	// Tenant mode 2: keys of tenants outside the map are skipped; system keys pass unchecked; a key
	// shorter than a tenant prefix has tenant -1.
	Setup s;
	s.config.tenantMode = 2;
	s.tenants[5] = Standalone<StringRef>("five"_sr);
	const std::string tenant5 = std::string("\0\0\0\0\0\0\0\x05", 8) + "k";
	const std::string tenant6 = std::string("\0\0\0\0\0\0\0\x06", 8) + "k";
	const std::string value =
	    logValue({record(0, tenant5, "a"), record(0, tenant6, "b"), record(0, "\xff/x", "c"), record(0, "short", "d")});
	Decoded d;
	co_await decode(&s, value, &d);
	ASSERT(!d.error.present());
	ASSERT_EQ(d.result.size(), 2);
	ASSERT(d.result[0].param2 == "a"_sr && d.result[1].param2 == "c"_sr);
	co_return Void();
}

TEST_CASE("/backup/logValue/encryptedRecords") {
	ensureTestTransport();
	Setup s;
	s.config.encryptionAtRestMode = 1;
	auto proxy = makeReference<FakeKeyProxy>();
	const int64_t domain = 740001;
	proxy->seed(domain, 3, 1);
	proxy->replaceIn(*s.info);
	const FakeKeyProxy::BaseKey* base = proxy->find(domain, 3);
	Reference<BlobCipherKey> text =
	    makeReference<BlobCipherKey>(domain, 3, base->bytes.begin(), base->bytes.size(), base->kcv, 4242,
	                                 ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER);
	// A key the proxy does not have: its record is skipped, the next one decoded.
	Reference<BlobCipherKey> unknown = makeReference<BlobCipherKey>(
	    domain, 99, base->bytes.begin(), base->bytes.size(), base->kcv, 77, ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER);
	const std::string value = logValue({sealedRecord(MutationRef(MutationRef::SetValue, "k1"_sr, "v1"_sr), unknown),
	                                    sealedRecord(MutationRef(MutationRef::SetValue, "k2"_sr, "v2"_sr), text)});
	Decoded d;
	co_await decode(&s, value, &d);
	ASSERT(!d.error.present());
	ASSERT(d.texts() == std::vector<std::string>{"0:k2-v2"});
	// Output unchanged: the stored record travels beside it.
	ASSERT(d.encryptedCopies[0].present() && d.encryptedCopies[0].get().isEncrypted());

	// Moved to another prefix: no encrypted copy. A plain record under encryption at rest is refused.
	s.addPrefix = "p";
	Decoded moved;
	co_await decode(&s, value, &moved);
	ASSERT(moved.texts() == std::vector<std::string>{"0:pk2-v2"});
	ASSERT(!moved.encryptedCopies[0].present());
	Decoded plain;
	const std::string plainValue = logValue({record(0, "k", "v")});
	co_await decode(&s, plainValue, &plain);
	ASSERT_EQ(codeOf(plain), error_code_internal_error);
	co_return Void();
}
