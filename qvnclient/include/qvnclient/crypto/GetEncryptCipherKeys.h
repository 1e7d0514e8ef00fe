// Cipher-key fetches: the latest key of encryption domains, and keys named by BlobCipherDetails
// (directly or through a stored header). The process's BlobCipherKeyCache answers first; all that
// it cannot serve goes to the cluster's encryption key proxy in one request, and what comes back
// is inserted into the cache. While there is no proxy, or the request breaks, a fetch waits for
// the proxy in the cluster information to change and asks again with a fresh reply promise; no
// timer, no other retry.
//
// The actors are templates over the holder of the cluster information, a Reference to an
// AsyncVar (const or not) of any type with an `encryptKeyProxy`: an Optional of an interface with
// id() and the getLatestBaseCipherKeys and getBaseCipherKeysByIds request streams. Requests and
// replies are used by their field names only (domainIds, cipherKeyIds, cipherKeyDetails, error),
// with list members that take push_back. Network thread only.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/AsyncVar.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/crypto/BlobCipherKey.h"
#include "qvnclient/crypto/BlobCipherMetrics.h"
#include "qvnclient/crypto/EncryptHeader.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnrpc/rpc/RequestStream.h"

using LatestCipherKeyMap = std::unordered_map<EncryptCipherDomainId, Reference<BlobCipherKey>>;
using CipherKeyMap = std::unordered_map<BlobCipherDetails, Reference<BlobCipherKey>>;

namespace encrypt_key_fetch {

template <class R, bool P>
R requestOf(const RequestStream<R, P>&);

// The cluster information an AsyncVar (or a const one) holds.
template <class DBVar>
using InfoOf = std::remove_cvref_t<decltype(std::declval<DBVar&>().get())>;
template <class DBInfo>
using ProxyOf = std::remove_cvref_t<decltype(std::declval<const DBInfo&>().encryptKeyProxy.get())>;
template <class DBInfo>
using LatestRequestOf = decltype(requestOf(std::declval<const ProxyOf<DBInfo>&>().getLatestBaseCipherKeys));
template <class DBInfo>
using ByIdsRequestOf = decltype(requestOf(std::declval<const ProxyOf<DBInfo>&>().getBaseCipherKeysByIds));

struct PairHash {
	size_t operator()(const std::pair<EncryptCipherDomainId, EncryptCipherBaseKeyId>& p) const {
		return size_t(blobCipherHashFold(blobCipherHashFold(0, uint64_t(p.first)), p.second));
	}
};
using BaseCipherPair = std::pair<EncryptCipherDomainId, EncryptCipherBaseKeyId>;

template <class DBInfo>
Optional<UID> proxyIdOf(const DBInfo& info) {
	if (!info.encryptKeyProxy.present()) return {};
	return info.encryptKeyProxy.get().id();
}

// In simulation a restore may be made to fail for listed domains.
std::unordered_set<int64_t> simulatedDropDomains();

} // namespace encrypt_key_fetch

// Ready once the proxy named by the cluster information differs from the one at the start.
template <class DBVar>
Future<Void> _onEncryptKeyProxyChange(Reference<DBVar> db) {
	const Optional<UID> previous = encrypt_key_fetch::proxyIdOf(db->get());
	Optional<UID> current;
	while (true) {
		Future<Void> change = db->onChange();
		co_await change;
		current = encrypt_key_fetch::proxyIdOf(db->get());
		if (current != previous) break;
	}
	TraceEvent("GetEncryptCipherKeysEncryptKeyProxyChanged")
	    .detail("PreviousProxyId", previous.orDefault(UID()))
	    .detail("CurrentProxyId", current.orDefault(UID()));
	co_return Void();
}

// One attempt at the proxy for the latest keys. Never ready without a proxy or after a broken
// promise: the caller moves on when the proxy changes.
template <class DBVar, class Request>
Future<ReplyOf<Request>> _getUncachedLatestEncryptCipherKeys(Reference<DBVar> db, Request request,
                                                             BlobCipherMetrics::UsageType usageType) {
	using Reply = ReplyOf<Request>;
	auto proxy = db->get().encryptKeyProxy;
	if (!proxy.present()) {
		TraceEvent("GetLatestEncryptCipherKeysEncryptKeyProxyNotPresent")
		    .detail("UsageType", BlobCipherMetrics::usageTypeName(usageType));
		Future<Reply> never = Never();
		co_return co_await never;
	}
	Optional<Error> err;
	try {
		Future<Reply> replyFuture;
		{
			// A fresh promise each time; the proxy must hold the only copy, so that its dropping
			// breaks it.
			Request sent = request;
			sent.reply = ReplyPromise<Reply>();
			replyFuture = proxy.get().getLatestBaseCipherKeys.getReply(sent);
		}
		Reply reply = co_await replyFuture;
		if (reply.error.present()) {
			TraceEvent(SevWarn, "GetLatestEncryptCipherKeysRequestFailed").error(reply.error.get());
			throw reply.error.get();
		}
		co_return reply;
	} catch (Error& e) {
		err = e;
	}
	if (err->code() != error_code_operation_cancelled) TraceEvent("GetLatestEncryptCipherKeysCaughtError").error(*err);
	if (err->code() == error_code_broken_promise) {
		Future<Reply> never = Never();
		co_return co_await never;
	}
	throw *err;
}

template <class DBVar>
Future<LatestCipherKeyMap> _getLatestEncryptCipherKeys(Reference<DBVar> db,
                                                       std::unordered_set<EncryptCipherDomainId> domainIds,
                                                       BlobCipherMetrics::UsageType usageType) {
	using Request = encrypt_key_fetch::LatestRequestOf<encrypt_key_fetch::InfoOf<DBVar>>;
	using Reply = ReplyOf<Request>;
	Reference<BlobCipherKeyCache> cipherKeyCache = BlobCipherKeyCache::getInstance();
	LatestCipherKeyMap cipherKeys;
	Request request;
	if (!db.isValid()) {
		TraceEvent(SevError, "GetLatestEncryptCipherKeysServerDBInfoNotAvailable");
		throw encrypt_ops_error();
	}
	for (EncryptCipherDomainId domainId : domainIds) {
		Reference<BlobCipherKey> key = cipherKeyCache->getLatestCipherKey(domainId);
		if (key.isValid())
			cipherKeys.emplace(domainId, key);
		else
			request.domainIds.push_back(domainId);
	}
	if (request.domainIds.empty()) co_return cipherKeys;

	const double startTime = now();
	Reply reply;
	while (true) {
		Future<Reply> attempt = _getUncachedLatestEncryptCipherKeys(db, request, usageType);
		if (attempt.isReady()) {
			reply = co_await attempt;
			break;
		}
		Future<Void> proxyChange = _onEncryptKeyProxyChange(db);
		auto fired = co_await choose(attempt, proxyChange);
		if (fired.index() == 0) {
			reply = std::get<0>(fired);
			break;
		}
	}

	// The first record of a requested domain wins.
	for (const auto& record : reply.cipherKeyDetails) {
		if (!domainIds.count(record.encryptDomainId) || cipherKeys.count(record.encryptDomainId)) continue;
		Reference<BlobCipherKey> key = cipherKeyCache->insertCipherKey(
		    record.encryptDomainId, record.baseCipherId, record.baseCipher.begin(), record.baseCipher.size(),
		    record.baseCipherKCV, record.refreshAt, record.expireAt);
		UNSTOPPABLE_ASSERT(key.isValid());
		cipherKeys.emplace(record.encryptDomainId, key);
	}
	for (EncryptCipherDomainId domainId : request.domainIds) {
		if (!cipherKeys.count(domainId)) {
			TraceEvent(SevWarn, "GetLatestEncryptCipherKeysKeyMissing").detail("DomainId", domainId);
			throw encrypt_key_not_found();
		}
	}
	const double elapsed = now() - startTime;
	BlobCipherMetrics::getInstance()->getLatestCipherKeysLatency.addMeasurement(elapsed);
	BlobCipherMetrics::countersFor(usageType).getLatestCipherKeysLatency.addMeasurement(elapsed);
	co_return cipherKeys;
}

template <class DBVar>
Future<LatestCipherKeyMap> getLatestEncryptCipherKeys(Reference<DBVar> db,
                                                      std::unordered_set<EncryptCipherDomainId> domainIds,
                                                      BlobCipherMetrics::UsageType usageType) {
	return _getLatestEncryptCipherKeys(db, std::move(domainIds), usageType);
}

template <class DBVar>
Future<Reference<BlobCipherKey>> _getLatestEncryptCipherKey(Reference<DBVar> db, EncryptCipherDomainId domainId,
                                                            BlobCipherMetrics::UsageType usageType) {
	Future<LatestCipherKeyMap> fetch = _getLatestEncryptCipherKeys(db, {domainId}, usageType);
	LatestCipherKeyMap keys = co_await fetch;
	co_return keys.at(domainId);
}

template <class DBVar>
Future<Reference<BlobCipherKey>> getLatestEncryptCipherKey(Reference<DBVar> db, EncryptCipherDomainId domainId,
                                                           BlobCipherMetrics::UsageType usageType) {
	return _getLatestEncryptCipherKey(db, domainId, usageType);
}

template <class DBVar>
Future<TextAndHeaderCipherKeys> _getLatestEncryptCipherKeysForDomain(Reference<DBVar> db,
                                                                     EncryptCipherDomainId domainId,
                                                                     BlobCipherMetrics::UsageType usageType) {
	Future<LatestCipherKeyMap> fetch = _getLatestEncryptCipherKeys(db, {domainId, ENCRYPT_HEADER_DOMAIN_ID}, usageType);
	LatestCipherKeyMap cipherKeys = co_await fetch;
	UNSTOPPABLE_ASSERT(cipherKeys.count(domainId) > 0);
	UNSTOPPABLE_ASSERT(cipherKeys.count(ENCRYPT_HEADER_DOMAIN_ID) > 0);
	TextAndHeaderCipherKeys result{cipherKeys.at(domainId), cipherKeys.at(ENCRYPT_HEADER_DOMAIN_ID)};
	UNSTOPPABLE_ASSERT(result.cipherTextKey.isValid());
	UNSTOPPABLE_ASSERT(result.cipherHeaderKey.isValid());
	co_return result;
}

template <class DBVar>
Future<TextAndHeaderCipherKeys> getLatestEncryptCipherKeysForDomain(Reference<DBVar> db, EncryptCipherDomainId domainId,
                                                                    BlobCipherMetrics::UsageType usageType) {
	return _getLatestEncryptCipherKeysForDomain(db, domainId, usageType);
}

template <class DBVar>
Future<TextAndHeaderCipherKeys> getLatestEncryptCipherKeysForReservedDomain(Reference<DBVar> db,
                                                                            BlobCipherMetrics::UsageType usageType) {
	return _getLatestEncryptCipherKeysForDomain(db, SYSTEM_KEYS_ENCRYPT_DOMAIN_ID, usageType);
}

// One attempt at the proxy for keys by id.
template <class DBVar, class Request>
Future<ReplyOf<Request>> _getUncachedEncryptCipherKeys(Reference<DBVar> db, Request request,
                                                       BlobCipherMetrics::UsageType usageType) {
	using Reply = ReplyOf<Request>;
	auto proxy = db->get().encryptKeyProxy;
	if (!proxy.present()) {
		TraceEvent("GetEncryptCipherKeysEncryptKeyProxyNotPresent")
		    .detail("UsageType", BlobCipherMetrics::usageTypeName(usageType));
		Future<Reply> never = Never();
		co_return co_await never;
	}
	Optional<Error> err;
	try {
		Future<Reply> replyFuture;
		{
			Request sent = request;
			sent.reply = ReplyPromise<Reply>();
			replyFuture = proxy.get().getBaseCipherKeysByIds.getReply(sent);
		}
		Reply reply = co_await replyFuture;
		if (reply.error.present()) {
			TraceEvent(SevWarn, "GetEncryptCipherKeysRequestFailed").error(reply.error.get());
			throw reply.error.get();
		}
		if (g_network->isSimulated() && usageType == BlobCipherMetrics::RESTORE) {
			const std::unordered_set<int64_t> dropped = encrypt_key_fetch::simulatedDropDomains();
			if (!dropped.count(-1)) {
				for (const auto& id : request.cipherKeyIds) {
					if (!dropped.count(id.encryptDomainId)) continue;
					TraceEvent("GetEncryptCipherKeysSimulatedError").detail("DomainId", id.encryptDomainId);
					if (deterministicRandom()->uniform01() < 0.5) throw encrypt_keys_fetch_failed();
					throw encrypt_key_not_found();
				}
			}
		}
		co_return reply;
	} catch (Error& e) {
		err = e;
	}
	if (err->code() != error_code_operation_cancelled) TraceEvent("GetEncryptCipherKeysCaughtError").error(*err);
	if (err->code() == error_code_broken_promise) {
		Future<Reply> never = Never();
		co_return co_await never;
	}
	throw *err;
}

template <class DBVar>
Future<CipherKeyMap> _getEncryptCipherKeys(Reference<DBVar> db, std::unordered_set<BlobCipherDetails> cipherDetails,
                                           BlobCipherMetrics::UsageType usageType) {
	using Request = encrypt_key_fetch::ByIdsRequestOf<encrypt_key_fetch::InfoOf<DBVar>>;
	using Reply = ReplyOf<Request>;
	using KeyId = typename decltype(Request::cipherKeyIds)::value_type;
	Reference<BlobCipherKeyCache> cipherKeyCache = BlobCipherKeyCache::getInstance();
	CipherKeyMap cipherKeys;
	std::unordered_set<encrypt_key_fetch::BaseCipherPair, encrypt_key_fetch::PairHash> uncachedBaseCipherIds;
	Request request;
	if (!db.isValid()) {
		TraceEvent(SevError, "GetEncryptCipherKeysServerDBInfoNotAvailable");
		throw encrypt_ops_error();
	}
	for (const BlobCipherDetails& details : cipherDetails) {
		Reference<BlobCipherKey> key =
		    cipherKeyCache->getCipherKey(details.encryptDomainId, details.baseCipherId, details.salt);
		if (key.isValid())
			cipherKeys.emplace(details, key);
		else
			uncachedBaseCipherIds.emplace(details.encryptDomainId, details.baseCipherId);
	}
	if (uncachedBaseCipherIds.empty()) co_return cipherKeys;

	for (const auto& [domainId, baseCipherId] : uncachedBaseCipherIds) {
		KeyId id;
		id.encryptDomainId = domainId;
		id.baseCipherId = baseCipherId;
		request.cipherKeyIds.push_back(id);
	}
	const double startTime = now();
	Reply reply;
	while (true) {
		Future<Reply> attempt = _getUncachedEncryptCipherKeys(db, request, usageType);
		if (attempt.isReady()) {
			reply = co_await attempt;
			break;
		}
		Future<Void> proxyChange = _onEncryptKeyProxyChange(db);
		auto fired = co_await choose(attempt, proxyChange);
		if (fired.index() == 0) {
			reply = std::get<0>(fired);
			break;
		}
	}

	// By pair; a later record of a pair replaces an earlier one.
	using Record = std::remove_cvref_t<decltype(*reply.cipherKeyDetails.begin())>;
	std::unordered_map<encrypt_key_fetch::BaseCipherPair, const Record*, encrypt_key_fetch::PairHash> byPair;
	for (const auto& record : reply.cipherKeyDetails)
		byPair[{record.encryptDomainId, record.baseCipherId}] = &record;
	for (const BlobCipherDetails& details : cipherDetails) {
		if (cipherKeys.count(details)) continue;
		auto it = byPair.find({details.encryptDomainId, details.baseCipherId});
		if (it == byPair.end()) {
			TraceEvent(SevError, "GetEncryptCipherKeysKeyMissing")
			    .detail("DomainId", details.encryptDomainId)
			    .detail("BaseCipherId", details.baseCipherId);
			throw encrypt_key_not_found();
		}
		const Record& record = *it->second;
		Reference<BlobCipherKey> key = cipherKeyCache->insertCipherKey(
		    details.encryptDomainId, details.baseCipherId, record.baseCipher.begin(), record.baseCipher.size(),
		    record.baseCipherKCV, details.salt, record.refreshAt, record.expireAt);
		UNSTOPPABLE_ASSERT(key.isValid());
		cipherKeys.emplace(details, key);
	}
	const double elapsed = now() - startTime;
	BlobCipherMetrics::getInstance()->getCipherKeysLatency.addMeasurement(elapsed);
	BlobCipherMetrics::countersFor(usageType).getCipherKeysLatency.addMeasurement(elapsed);
	co_return cipherKeys;
}

template <class DBVar>
Future<CipherKeyMap> getEncryptCipherKeys(Reference<DBVar> db, std::unordered_set<BlobCipherDetails> cipherDetails,
                                          BlobCipherMetrics::UsageType usageType) {
	return _getEncryptCipherKeys(db, std::move(cipherDetails), usageType);
}

namespace encrypt_key_fetch {

// Places a fetched key in the pair: the header domain's key is the header key.
inline void placeKey(TextAndHeaderCipherKeys& result, const CipherKeyMap& keys, const BlobCipherDetails& details) {
	UNSTOPPABLE_ASSERT(details.isValid());
	auto iter = keys.find(details);
	UNSTOPPABLE_ASSERT(iter != keys.end() && iter->second.isValid());
	if (details.encryptDomainId == ENCRYPT_HEADER_DOMAIN_ID)
		result.cipherHeaderKey = iter->second;
	else
		result.cipherTextKey = iter->second;
}

template <class DBVar>
Future<TextAndHeaderCipherKeys> keysForDetails(Reference<DBVar> db, BlobCipherDetails textDetails,
                                               Optional<BlobCipherDetails> headerDetails,
                                               BlobCipherMetrics::UsageType usageType) {
	std::unordered_set<BlobCipherDetails> wanted{textDetails};
	if (headerDetails.present()) wanted.insert(headerDetails.get());
	Future<CipherKeyMap> fetch = _getEncryptCipherKeys(db, wanted, usageType);
	CipherKeyMap keys = co_await fetch;
	TextAndHeaderCipherKeys result;
	placeKey(result, keys, textDetails);
	if (headerDetails.present()) placeKey(result, keys, headerDetails.get());
	UNSTOPPABLE_ASSERT(result.cipherTextKey.isValid() &&
	                   (!headerDetails.present() || result.cipherHeaderKey.isValid()));
	co_return result;
}

} // namespace encrypt_key_fetch

// The keys a fixed header names: the text key and, for an authenticated header, the header key.
template <class DBVar>
Future<TextAndHeaderCipherKeys> getEncryptCipherKeys(Reference<DBVar> db, BlobCipherEncryptHeader header,
                                                     BlobCipherMetrics::UsageType usageType) {
	const bool authenticated = header.flags.authTokenMode != ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE;
	UNSTOPPABLE_ASSERT(header.cipherTextDetails.isValid());
	UNSTOPPABLE_ASSERT(!authenticated || header.cipherHeaderDetails.isValid());
	Future<TextAndHeaderCipherKeys> keys = encrypt_key_fetch::keysForDetails(
	    db, header.cipherTextDetails,
	    authenticated ? Optional<BlobCipherDetails>(header.cipherHeaderDetails) : Optional<BlobCipherDetails>(),
	    usageType);
	co_return co_await keys;
}

// The same for a configurable header.
template <class DBVar>
Future<TextAndHeaderCipherKeys> getEncryptCipherKeys(Reference<DBVar> db, BlobCipherEncryptHeaderRef header,
                                                     BlobCipherMetrics::UsageType usageType) {
	UNSTOPPABLE_ASSERT(CLIENT_KNOBS->ENABLE_CONFIGURABLE_ENCRYPTION);
	const bool authenticated = header.getAuthTokenMode() != ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE;
	HeaderKeyDetails details = header.getKeyDetails();
	UNSTOPPABLE_ASSERT(details.textCipherDetails.isValid());
	UNSTOPPABLE_ASSERT(!authenticated ||
	                   (details.headerCipherDetails.present() && details.headerCipherDetails.get().isValid()));
	Future<TextAndHeaderCipherKeys> keys = encrypt_key_fetch::keysForDetails(
	    db, details.textCipherDetails, authenticated ? details.headerCipherDetails : Optional<BlobCipherDetails>(),
	    usageType);
	co_return co_await keys;
}
