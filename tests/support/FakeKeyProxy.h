// A scripted encryption key proxy for tests of the cipher-key fetches: base keys seeded per domain
// (several ids each, one of them the latest), served on local request streams. Each request can be
// answered normally or as the next scripted step says: an error in the reply, a dropped promise
// (broken_promise), a held request (answered never), records left out, duplicated or added. The
// cluster information (`TestClientDBInfo`) names the proxy; `replaceIn` swaps a new proxy in.
//
// The interface and messages are the minimal shapes the fetches need (field names as on the
// wire), kept in namespace fakekp until the client's own interface exists.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/AsyncVar.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/crypto/BlobCipherKey.h"
#include "qvnrpc/rpc/RequestStream.h"

namespace fakekp {

struct EKPCipherKeyId {
	static constexpr FileIdentifier file_identifier = 0x0F4B01;
	int64_t encryptDomainId = 0;
	uint64_t baseCipherId = 0;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, encryptDomainId, baseCipherId);
	}
};

struct EKPCipherKeyDetails {
	static constexpr FileIdentifier file_identifier = 0x0F4B02;
	int64_t encryptDomainId = 0;
	uint64_t baseCipherId = 0;
	Standalone<StringRef> baseCipher;
	uint32_t baseCipherKCV = 0;
	int64_t refreshAt = 0;
	int64_t expireAt = 0;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, encryptDomainId, baseCipherId, baseCipher, baseCipherKCV, refreshAt, expireAt);
	}
};

// Both replies have this shape.
template <int Id>
struct KeysReply {
	static constexpr FileIdentifier file_identifier = Id;
	std::vector<EKPCipherKeyDetails> cipherKeyDetails;
	int32_t proxyCount = 0;
	Optional<Error> error;
	template <class Ar>
	void serialize(Ar& ar) {
		int32_t code = error.present() ? error.get().code() : 0;
		serializer(ar, cipherKeyDetails, proxyCount, code);
		if (code) error = Error(code);
	}
};
using EKPGetLatestBaseCipherKeysReply = KeysReply<0x0F4B03>;
using EKPGetBaseCipherKeysByIdsReply = KeysReply<0x0F4B04>;

struct EKPGetLatestBaseCipherKeysRequest {
	static constexpr FileIdentifier file_identifier = 0x0F4B05;
	std::vector<int64_t> domainIds;
	Optional<UID> debugId;
	ReplyPromise<EKPGetLatestBaseCipherKeysReply> reply;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, domainIds, reply);
	}
};

struct EKPGetBaseCipherKeysByIdsRequest {
	static constexpr FileIdentifier file_identifier = 0x0F4B06;
	std::vector<EKPCipherKeyId> cipherKeyIds;
	Optional<UID> debugId;
	ReplyPromise<EKPGetBaseCipherKeysByIdsReply> reply;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, cipherKeyIds, reply);
	}
};

struct EncryptKeyProxyInterface {
	UID uniqueId;
	RequestStream<EKPGetBaseCipherKeysByIdsRequest> getBaseCipherKeysByIds;
	RequestStream<EKPGetLatestBaseCipherKeysRequest> getLatestBaseCipherKeys;
	UID id() const { return uniqueId; }
	bool operator==(const EncryptKeyProxyInterface& other) const { return uniqueId == other.uniqueId; }
};

struct TestClientDBInfo {
	Optional<EncryptKeyProxyInterface> encryptKeyProxy;
	// Bumped to publish new cluster information that names the same proxy.
	int64_t generation = 0;
	bool operator==(const TestClientDBInfo&) const = default;
};

} // namespace fakekp

class FakeKeyProxy : public ThreadUnsafeReferenceCounted<FakeKeyProxy> {
public:
	// What the proxy does with one request; requests beyond the script are answered normally.
	struct Step {
		enum Kind { Answer, ReplyError, DropPromise, Hold } kind = Answer;
		Error error;
		// Domains whose records are left out of the answer.
		std::vector<int64_t> omitDomains;
		// Every record sent twice: the second copy with other key bytes (and their check value).
		bool duplicateWithOtherBytes = false;
		// A record for a domain nobody asked for.
		bool addUnrequested = false;
	};

	struct BaseKey {
		uint64_t id;
		Standalone<StringRef> bytes;
		uint32_t kcv;
		int64_t refreshAt;
		int64_t expireAt;
	};

	FakeKeyProxy() {
		interface.uniqueId = deterministicRandom()->randomUID();
		server = serve(this);
	}

	// One base key; the latest of its domain is the last one seeded.
	void seed(int64_t domainId, uint64_t baseCipherId, uint8_t byteSeed, int length = 32,
	          int64_t refreshAt = ENCRYPT_CIPHER_NEVER, int64_t expireAt = ENCRYPT_CIPHER_NEVER) {
		keys[domainId].push_back(makeKey(baseCipherId, byteSeed, length, refreshAt, expireAt));
	}
	static BaseKey makeKey(uint64_t id, uint8_t byteSeed, int length, int64_t refreshAt, int64_t expireAt) {
		std::string bytes(size_t(length), '\0');
		for (int i = 0; i < length; ++i)
			bytes[size_t(i)] = char(byteSeed * 17 + i * 3);
		Standalone<StringRef> key = StringRef(bytes);
		return {id, key, Sha256KCV().computeKCV(key.begin(), key.size()), refreshAt, expireAt};
	}
	const BaseKey* find(int64_t domainId, uint64_t id) const {
		auto it = keys.find(domainId);
		if (it == keys.end()) return nullptr;
		for (const BaseKey& k : it->second)
			if (k.id == id) return &k;
		return nullptr;
	}

	void script(Step step) { steps.push_back(std::move(step)); }

	const fakekp::EncryptKeyProxyInterface& getInterface() const { return interface; }
	// Publishes this proxy in the cluster information.
	void replaceIn(AsyncVar<fakekp::TestClientDBInfo>& info) const {
		fakekp::TestClientDBInfo next = info.get();
		next.encryptKeyProxy = interface;
		++next.generation;
		info.set(next);
	}

	int latestRequests = 0;
	int byIdRequests = 0;
	std::vector<int64_t> lastDomainIds;
	std::vector<std::pair<int64_t, uint64_t>> lastCipherKeyIds;
	// Requests held unanswered by a Hold step.
	std::vector<fakekp::EKPGetLatestBaseCipherKeysRequest> heldLatest;
	std::vector<fakekp::EKPGetBaseCipherKeysByIdsRequest> heldByIds;

private:
	fakekp::EKPCipherKeyDetails record(int64_t domainId, const BaseKey& k) const {
		fakekp::EKPCipherKeyDetails r;
		r.encryptDomainId = domainId;
		r.baseCipherId = k.id;
		r.baseCipher = k.bytes;
		r.baseCipherKCV = k.kcv;
		r.refreshAt = k.refreshAt;
		r.expireAt = k.expireAt;
		return r;
	}

	Step nextStep() {
		if (steps.empty()) return Step();
		Step s = steps.front();
		steps.pop_front();
		return s;
	}

	template <class Reply>
	void shape(Reply& reply, const Step& step) {
		std::vector<fakekp::EKPCipherKeyDetails> kept;
		for (const auto& r : reply.cipherKeyDetails) {
			bool omitted = false;
			for (int64_t d : step.omitDomains)
				omitted = omitted || d == r.encryptDomainId;
			if (omitted) continue;
			kept.push_back(r);
			if (step.duplicateWithOtherBytes) {
				BaseKey other =
				    makeKey(r.baseCipherId, uint8_t(r.baseCipher[0] + 1), r.baseCipher.size(), r.refreshAt, r.expireAt);
				kept.push_back(record(r.encryptDomainId, other));
			}
		}
		if (step.addUnrequested)
			kept.push_back(record(987654321, makeKey(1, 99, 32, ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER)));
		reply.cipherKeyDetails = kept;
	}

	// Returns true when the request was consumed by the step (error, drop, hold).
	template <class Request, class Reply>
	bool applyStep(const Step& step, Request& request, std::vector<Request>& held) {
		switch (step.kind) {
		case Step::ReplyError: {
			Reply reply;
			reply.error = step.error;
			request.reply.send(reply);
			return true;
		}
		case Step::DropPromise:
			return true;
		case Step::Hold:
			held.push_back(request);
			return true;
		case Step::Answer:
			return false;
		}
		return false;
	}

	static Future<Void> serve(FakeKeyProxy* self) {
		FutureStream<fakekp::EKPGetLatestBaseCipherKeysRequest> latest =
		    self->interface.getLatestBaseCipherKeys.getFuture();
		FutureStream<fakekp::EKPGetBaseCipherKeysByIdsRequest> byIds =
		    self->interface.getBaseCipherKeysByIds.getFuture();
		while (true) {
			auto fired = co_await choose(latest, byIds);
			if (fired.index() == 0) {
				fakekp::EKPGetLatestBaseCipherKeysRequest request = std::get<0>(fired);
				++self->latestRequests;
				self->lastDomainIds = request.domainIds;
				Step step = self->nextStep();
				if (self->applyStep<fakekp::EKPGetLatestBaseCipherKeysRequest, fakekp::EKPGetLatestBaseCipherKeysReply>(
				        step, request, self->heldLatest))
					continue;
				fakekp::EKPGetLatestBaseCipherKeysReply reply;
				for (int64_t domainId : request.domainIds) {
					auto it = self->keys.find(domainId);
					if (it != self->keys.end() && !it->second.empty())
						reply.cipherKeyDetails.push_back(self->record(domainId, it->second.back()));
				}
				self->shape(reply, step);
				request.reply.send(reply);
			} else {
				fakekp::EKPGetBaseCipherKeysByIdsRequest request = std::get<1>(fired);
				++self->byIdRequests;
				self->lastCipherKeyIds.clear();
				for (const auto& id : request.cipherKeyIds)
					self->lastCipherKeyIds.emplace_back(id.encryptDomainId, id.baseCipherId);
				Step step = self->nextStep();
				if (self->applyStep<fakekp::EKPGetBaseCipherKeysByIdsRequest, fakekp::EKPGetBaseCipherKeysByIdsReply>(
				        step, request, self->heldByIds))
					continue;
				fakekp::EKPGetBaseCipherKeysByIdsReply reply;
				for (const auto& id : request.cipherKeyIds)
					if (const BaseKey* k = self->find(id.encryptDomainId, id.baseCipherId))
						reply.cipherKeyDetails.push_back(self->record(id.encryptDomainId, *k));
				self->shape(reply, step);
				request.reply.send(reply);
			}
		}
	}

	fakekp::EncryptKeyProxyInterface interface;
	std::map<int64_t, std::vector<BaseKey>> keys;
	std::deque<Step> steps;
	Future<Void> server;
};
