// The cipher-key fetches against a scripted key proxy: cache first, one request for all misses,
// the records a reply may carry (missing, duplicated, unrequested), errors, and waiting out a
// missing, broken or replaced proxy. Each case uses domains of its own in the process's cache.
#include "qvnclient/crypto/GetEncryptCipherKeys.h"

#include <cstring>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "support/FakeKeyProxy.h"
#include "support/TestTransport.h"

namespace {

using Info = fakekp::TestClientDBInfo;
// The fetches take the cluster information as the database context holds it.
using DB = Reference<AsyncVar<Info>>;

// Lets local requests and replies travel.
Future<Void> settle() {
	for (int i = 0; i < 8; ++i)
		co_await delay(0);
	co_return Void();
}

uint64_t latestSamples(BlobCipherMetrics::UsageType t) {
	return BlobCipherMetrics::getInstance()->getLatestCipherKeysLatency.currentWindow().getPopulationSize() +
	       BlobCipherMetrics::countersFor(t).getLatestCipherKeysLatency.currentWindow().getPopulationSize();
}

uint64_t byIdSamples(BlobCipherMetrics::UsageType t) {
	return BlobCipherMetrics::getInstance()->getCipherKeysLatency.currentWindow().getPopulationSize() +
	       BlobCipherMetrics::countersFor(t).getCipherKeysLatency.currentWindow().getPopulationSize();
}

bool sameBytes(const Reference<BlobCipherKey>& key, const FakeKeyProxy::BaseKey& base) {
	return key->getBaseCipherLen() == base.bytes.size() &&
	       std::memcmp(key->rawBaseCipher(), base.bytes.begin(), size_t(base.bytes.size())) == 0;
}

} // namespace

TEST_CASE("/crypto/fetch/latestCacheFirstOneRequest") {
	ensureTestTransport();
	auto info = makeReference<AsyncVar<Info>>();
	DB db = info;
	auto proxy = makeReference<FakeKeyProxy>();
	const int64_t a = 730001, b = 730002;
	proxy->seed(a, 1, 1);
	proxy->seed(a, 2, 2); // the latest of a
	proxy->seed(b, 5, 3);
	proxy->seed(ENCRYPT_HEADER_DOMAIN_ID, 9, 4);
	proxy->replaceIn(*info);

	const uint64_t samples = latestSamples(BlobCipherMetrics::BACKUP);
	Future<TextAndHeaderCipherKeys> pair = getLatestEncryptCipherKeysForDomain(db, a, BlobCipherMetrics::BACKUP);
	co_await settle();
	TextAndHeaderCipherKeys keys = pair.get();
	ASSERT_EQ(proxy->latestRequests, 1);
	ASSERT_EQ(proxy->lastDomainIds.size(), size_t(2));
	ASSERT(keys.cipherTextKey->getDomainId() == a && keys.cipherTextKey->getBaseCipherId() == 2);
	ASSERT(keys.cipherHeaderKey->getDomainId() == ENCRYPT_HEADER_DOMAIN_ID);
	ASSERT_EQ(latestSamples(BlobCipherMetrics::BACKUP), samples + 2);

	// Now a and the header domain are cached: only b travels.
	Future<LatestCipherKeyMap> some =
	    getLatestEncryptCipherKeys(db, {a, b, ENCRYPT_HEADER_DOMAIN_ID}, BlobCipherMetrics::BACKUP);
	co_await settle();
	ASSERT_EQ(proxy->latestRequests, 2);
	ASSERT(proxy->lastDomainIds == std::vector<int64_t>{b});
	ASSERT(some.get().at(a).getPtr() == keys.cipherTextKey.getPtr() && some.get().size() == 3);

	// All cached: ready at once, nothing sent, nothing measured.
	const uint64_t before = latestSamples(BlobCipherMetrics::BACKUP);
	Future<LatestCipherKeyMap> cached = getLatestEncryptCipherKeys(db, {a, b}, BlobCipherMetrics::BACKUP);
	ASSERT(cached.isReady() && cached.get().size() == 2);
	ASSERT_EQ(proxy->latestRequests, 2);
	ASSERT_EQ(latestSamples(BlobCipherMetrics::BACKUP), before);

	// Empty sets complete at once; a null db and the invalid domain are refused.
	ASSERT(getLatestEncryptCipherKeys(db, {}, BlobCipherMetrics::BACKUP).get().empty());
	Future<LatestCipherKeyMap> fetch1 = getLatestEncryptCipherKeys(DB(), {a}, BlobCipherMetrics::BACKUP);
	ErrorOr<LatestCipherKeyMap> noDb = co_await errorOr(fetch1);
	ASSERT_EQ(noDb.getError().code(), error_code_encrypt_ops_error);
	Future<LatestCipherKeyMap> fetch2 = getLatestEncryptCipherKeys(db, {-1}, BlobCipherMetrics::BACKUP);
	ErrorOr<LatestCipherKeyMap> invalid = co_await errorOr(fetch2);
	ASSERT_EQ(invalid.getError().code(), error_code_encrypt_invalid_id);

	// The header domain itself: both members are the same key.
	Future<TextAndHeaderCipherKeys> fetch3 =
	    getLatestEncryptCipherKeysForDomain(db, ENCRYPT_HEADER_DOMAIN_ID, BlobCipherMetrics::BACKUP);
	TextAndHeaderCipherKeys header = co_await fetch3;
	ASSERT(header.cipherTextKey.getPtr() == header.cipherHeaderKey.getPtr());
	co_return Void();
}

TEST_CASE("/crypto/fetch/latestReplyRecords") {
	ensureTestTransport();
	auto info = makeReference<AsyncVar<Info>>();
	DB db = info;
	auto proxy = makeReference<FakeKeyProxy>();
	const int64_t a = 731001, b = 731002, c = 731003;
	proxy->seed(a, 1, 1);
	proxy->seed(b, 1, 2);
	proxy->seed(c, 1, 3);
	proxy->replaceIn(*info);

	// Duplicates and an unrequested record: the first record of a domain wins, the rest are ignored.
	FakeKeyProxy::Step dup;
	dup.duplicateWithOtherBytes = true;
	dup.addUnrequested = true;
	proxy->script(dup);
	Future<LatestCipherKeyMap> fetch4 = getLatestEncryptCipherKeys(db, {a}, BlobCipherMetrics::TEST);
	LatestCipherKeyMap keys = co_await fetch4;
	ASSERT(sameBytes(keys.at(a), *proxy->find(a, 1)));
	ASSERT(!BlobCipherKeyCache::getInstance()->getLatestCipherKey(987654321).isValid());

	// A reply without b: c is still inserted, and the fetch fails.
	FakeKeyProxy::Step omit;
	omit.omitDomains = {b};
	proxy->script(omit);
	TraceEventCapture capture;
	Future<LatestCipherKeyMap> fetch5 = getLatestEncryptCipherKeys(db, {b, c}, BlobCipherMetrics::TEST);
	ErrorOr<LatestCipherKeyMap> missing = co_await errorOr(fetch5);
	ASSERT_EQ(missing.getError().code(), error_code_encrypt_key_not_found);
	ASSERT_EQ(capture.eventsOfType("GetLatestEncryptCipherKeysKeyMissing").size(), size_t(1));
	ASSERT(BlobCipherKeyCache::getInstance()->getLatestCipherKey(c).isValid());

	// An error in the reply ends the fetch with that error; nothing is inserted.
	FakeKeyProxy::Step failed;
	failed.kind = FakeKeyProxy::Step::ReplyError;
	failed.error = encrypt_keys_fetch_failed();
	proxy->script(failed);
	Future<LatestCipherKeyMap> fetch6 = getLatestEncryptCipherKeys(db, {b}, BlobCipherMetrics::TEST);
	ErrorOr<LatestCipherKeyMap> refused = co_await errorOr(fetch6);
	ASSERT_EQ(refused.getError().code(), error_code_encrypt_keys_fetch_failed);
	ASSERT_EQ(capture.eventsOfType("GetLatestEncryptCipherKeysRequestFailed").size(), size_t(1));
	ASSERT(!BlobCipherKeyCache::getInstance()->getLatestCipherKey(b).isValid());
	co_return Void();
}

TEST_CASE("/crypto/fetch/proxyChanges") {
	ensureTestTransport();
	auto info = makeReference<AsyncVar<Info>>();
	DB db = info;
	const int64_t a = 732001;

	// No proxy yet: the fetch waits, then asks the proxy that appears.
	TraceEventCapture capture;
	const uint64_t samples = latestSamples(BlobCipherMetrics::TEST);
	Future<LatestCipherKeyMap> waiting = getLatestEncryptCipherKeys(db, {a}, BlobCipherMetrics::TEST);
	co_await settle();
	ASSERT(!waiting.isReady());
	ASSERT_EQ(capture.eventsOfType("GetLatestEncryptCipherKeysEncryptKeyProxyNotPresent").size(), size_t(1));
	auto first = makeReference<FakeKeyProxy>();
	first->seed(a, 1, 1);
	// It holds the first request, breaks the second.
	FakeKeyProxy::Step hold;
	hold.kind = FakeKeyProxy::Step::Hold;
	first->script(hold);
	first->replaceIn(*info);
	co_await settle();
	auto changed = capture.eventsOfType("GetEncryptCipherKeysEncryptKeyProxyChanged");
	ASSERT_EQ(changed.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(changed[0], "PreviousProxyId"), UID().shortString());
	ASSERT_EQ(first->latestRequests, 1);
	ASSERT(!waiting.isReady());

	// Replaced mid-request: the held request is abandoned and the new proxy asked.
	auto second = makeReference<FakeKeyProxy>();
	second->seed(a, 4, 7);
	FakeKeyProxy::Step drop;
	drop.kind = FakeKeyProxy::Step::DropPromise;
	second->script(drop);
	second->replaceIn(*info);
	co_await settle();
	ASSERT_EQ(second->latestRequests, 1);
	ASSERT(!waiting.isReady());

	// A broken promise waits too; new information naming the same proxy neither traces nor resends.
	{
		Info same = info->get();
		++same.generation;
		info->set(same);
	}
	co_await settle();
	ASSERT_EQ(capture.eventsOfType("GetEncryptCipherKeysEncryptKeyProxyChanged").size(), size_t(2));
	ASSERT_EQ(second->latestRequests, 1);

	auto third = makeReference<FakeKeyProxy>();
	third->seed(a, 4, 7);
	third->replaceIn(*info);
	co_await settle();
	ASSERT(waiting.isReady());
	ASSERT_EQ(waiting.get().at(a)->getBaseCipherId(), uint64_t(4));
	ASSERT_EQ(third->latestRequests, 1);
	// Measured once, over the whole wait.
	ASSERT_EQ(latestSamples(BlobCipherMetrics::TEST), samples + 2);
	co_return Void();
}

TEST_CASE("/crypto/fetch/byIds") {
	ensureTestTransport();
	auto info = makeReference<AsyncVar<Info>>();
	DB db = info;
	auto proxy = makeReference<FakeKeyProxy>();
	const int64_t a = 733001, b = 733002;
	proxy->seed(a, 1, 1);
	proxy->seed(a, 2, 2);
	proxy->seed(b, 3, 3);
	proxy->replaceIn(*info);

	// Two salts of one pair travel as one entry; each gets its own derived key.
	const BlobCipherDetails s1(a, 1, 11), s2(a, 1, 12), other(a, 2, 13);
	const uint64_t samples = byIdSamples(BlobCipherMetrics::RESTORE);
	Future<CipherKeyMap> fetch7 = getEncryptCipherKeys(db, {s1, s2, other}, BlobCipherMetrics::RESTORE);
	CipherKeyMap keys = co_await fetch7;
	ASSERT_EQ(proxy->byIdRequests, 1);
	ASSERT_EQ(proxy->lastCipherKeyIds.size(), size_t(2));
	ASSERT(keys.at(s1)->getSalt() == 11 && keys.at(s2)->getSalt() == 12);
	ASSERT(std::memcmp(keys.at(s1)->rawCipher(), keys.at(s2)->rawCipher(), 32) != 0);
	ASSERT(sameBytes(keys.at(other), *proxy->find(a, 2)));
	ASSERT_EQ(byIdSamples(BlobCipherMetrics::RESTORE), samples + 2);

	// Cached: nothing sent, nothing measured.
	Future<CipherKeyMap> cached = getEncryptCipherKeys(db, {s1, s2}, BlobCipherMetrics::RESTORE);
	ASSERT(cached.isReady());
	ASSERT_EQ(proxy->byIdRequests, 1);
	ASSERT_EQ(byIdSamples(BlobCipherMetrics::RESTORE), samples + 2);

	// Duplicate records of a pair: the later one's key material is used.
	FakeKeyProxy::Step dup;
	dup.duplicateWithOtherBytes = true;
	proxy->script(dup);
	const BlobCipherDetails d(b, 3, 21);
	Future<CipherKeyMap> fetch8 = getEncryptCipherKeys(db, {d}, BlobCipherMetrics::RESTORE);
	CipherKeyMap dupKeys = co_await fetch8;
	ASSERT(!sameBytes(dupKeys.at(d), *proxy->find(b, 3)));

	// A missing pair fails the fetch after its trace.
	TraceEventCapture capture;
	Future<CipherKeyMap> fetch9 = getEncryptCipherKeys(db, {BlobCipherDetails(b, 77, 5)}, BlobCipherMetrics::RESTORE);
	ErrorOr<CipherKeyMap> missing = co_await errorOr(fetch9);
	ASSERT_EQ(missing.getError().code(), error_code_encrypt_key_not_found);
	ASSERT_EQ(capture.eventsOfType("GetEncryptCipherKeysKeyMissing").size(), size_t(1));
	Future<CipherKeyMap> fetch10 = getEncryptCipherKeys(DB(), {s1}, BlobCipherMetrics::RESTORE);
	ErrorOr<CipherKeyMap> noDb = co_await errorOr(fetch10);
	ASSERT_EQ(noDb.getError().code(), error_code_encrypt_ops_error);
	co_return Void();
}

TEST_CASE("/crypto/fetch/forHeaders") {
	ensureTestTransport();
	auto info = makeReference<AsyncVar<Info>>();
	DB db = info;
	auto proxy = makeReference<FakeKeyProxy>();
	const int64_t a = 734001;
	proxy->seed(a, 1, 1);
	proxy->seed(ENCRYPT_HEADER_DOMAIN_ID, 734, 2);
	proxy->replaceIn(*info);

	// Without authentication only the text key is fetched, whatever the header details hold.
	BlobCipherEncryptHeader fixed;
	fixed.flags.authTokenMode = ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE;
	fixed.cipherTextDetails = BlobCipherDetails(a, 1, 31);
	fixed.cipherHeaderDetails = BlobCipherDetails(ENCRYPT_HEADER_DOMAIN_ID, 734, 32);
	Future<TextAndHeaderCipherKeys> fetch11 = getEncryptCipherKeys(db, fixed, BlobCipherMetrics::RESTORE);
	TextAndHeaderCipherKeys plain = co_await fetch11;
	ASSERT(plain.cipherTextKey.isValid() && !plain.cipherHeaderKey.isValid());
	ASSERT_EQ(proxy->lastCipherKeyIds.size(), size_t(1));

	// Authenticated: both keys in one request.
	BlobCipherEncryptHeaderRef ref;
	ref.flags = BlobCipherEncryptHeaderFlagsV1(1, 1, 1);
	AesCtrWithHmac algo;
	algo.v1.cipherTextDetails = BlobCipherDetails(a, 1, 41);
	algo.v1.cipherHeaderDetails = BlobCipherDetails(ENCRYPT_HEADER_DOMAIN_ID, 734, 42);
	ref.algoHeader = algo;
	const int before = proxy->byIdRequests;
	Future<TextAndHeaderCipherKeys> fetch12 = getEncryptCipherKeys(db, ref, BlobCipherMetrics::RESTORE);
	TextAndHeaderCipherKeys both = co_await fetch12;
	ASSERT_EQ(proxy->byIdRequests, before + 1);
	ASSERT(both.cipherTextKey->getSalt() == 41 && both.cipherHeaderKey->getSalt() == 42);

	// An authenticated header whose two details are one key cannot fill the pair.
	std::get<AesCtrWithHmac>(ref.algoHeader).v1.cipherHeaderDetails = algo.v1.cipherTextDetails;
	Future<TextAndHeaderCipherKeys> fetch13 = getEncryptCipherKeys(db, ref, BlobCipherMetrics::RESTORE);
	ErrorOr<TextAndHeaderCipherKeys> same = co_await errorOr(fetch13);
	ASSERT_EQ(same.getError().code(), error_code_internal_error);
	co_return Void();
}
