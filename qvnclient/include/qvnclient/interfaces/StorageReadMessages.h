// The read messages of the storage server interface: point reads (value, key selector), range
// reads with their packed key-value replies, mapped range reads with their secondary reads, and
// watches; with the read options the reads carry. Each record declares its wire order in its
// serialize member, which can differ from the member order; members absent from a message read
// as zero (a reply read without `penalty` has 0.0 although a new reply holds 1.0).
#pragma once

#include <cstdint>
#include <variant>

#include "flow/actor/Error.h"
#include "flow/memory/Arena.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/memory/VectorRef.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/ObjectSerializerTraits.h"
#include "flow/serialize/serialize.h"
#include "flow/trace/Tracing.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/ReplyPromiseStream.h"
#include "qvnrpc/rpc/TenantInfo.h"
#include "qvnclient/types/KeySelector.h"
#include "qvnclient/types/RangeResult.h"
#include "qvnclient/types/TagSet.h"
#include "qvnclient/types/Version.h"

// The network's wall-clock reading when a storage request is made, 0 in a client process: the
// server side measures its queueing from it.
double storageRequestTime();

struct StorageReadOptions {
	static constexpr int32_t READ_PRIORITY_LOW = 2;
	static constexpr int32_t READ_PRIORITY_NORMAL = 3;
	static constexpr int32_t READ_PRIORITY_HIGH = 4;

	int32_t readType = READ_PRIORITY_NORMAL;
	bool cacheResult = true;
	bool lockAware = false;
	Optional<UID> debugId;
	Optional<Version> optionalVersion;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, readType, cacheResult, debugId, optionalVersion, lockAware);
	}
};

// ---- Point reads.

struct GetValueReply {
	static constexpr FileIdentifier file_identifier = 1378929;
	double penalty = 1.0;
	Optional<Error> error;
	Optional<Value> value;
	bool serverFlag = false;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, penalty, error, value, serverFlag);
	}
};

struct GetValueRequest {
	static constexpr FileIdentifier file_identifier = 8454530;
	double requestTime = storageRequestTime();
	SpanContext spanContext;
	TenantInfo tenant;
	Key key;
	Version version = 0;
	Optional<TagSet> tags;
	ReplyPromise<GetValueReply> reply;
	Optional<StorageReadOptions> options;

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, key, version, tags, reply, spanContext, tenant, options);
	}
};

struct GetKeyReply {
	static constexpr FileIdentifier file_identifier = 11226513;
	double penalty = 1.0;
	Optional<Error> error;
	KeySelector selector;
	bool serverFlag = false;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, penalty, error, selector, serverFlag);
	}
};

struct GetKeyRequest {
	static constexpr FileIdentifier file_identifier = 10457870;
	double requestTime = storageRequestTime();
	SpanContext spanContext;
	// Owns the bytes of the selector's key.
	Arena arena;
	TenantInfo tenant;
	KeySelectorRef selector;
	Version version = 0;
	Optional<TagSet> tags;
	ReplyPromise<GetKeyReply> reply;
	Optional<StorageReadOptions> options;

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, selector, version, tags, reply, spanContext, tenant, options);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

// ---- Range reads.

struct GetKeyValuesReply {
	static constexpr FileIdentifier file_identifier = 1783066;
	double penalty = 1.0;
	Optional<Error> error;
	Arena arena;
	// One string on the wire: a count, then per pair the key and the value, each led by its length.
	VectorRef<KeyValueRef, VecSerStrategy::PreSerialized> data;
	Version version = invalidVersion;
	bool more = false;
	bool serverFlag = false;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, penalty, error, data, version, more, serverFlag);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

struct GetKeyValuesRequest {
	static constexpr FileIdentifier file_identifier = 6795746;
	double requestTime = storageRequestTime();
	SpanContext spanContext;
	Arena arena;
	TenantInfo tenant;
	KeySelectorRef begin, end;
	Version version = 0;
	// Negative for a reverse read; never 0 when sent.
	int32_t limit = 0;
	int32_t limitBytes = 0;
	Optional<TagSet> tags;
	Optional<StorageReadOptions> options;
	ReplyPromise<GetKeyValuesReply> reply;

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, begin, end, version, limit, limitBytes, tags, reply, spanContext, tenant, options);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

// What every sender of a range read checks before the request leaves: a positive byte budget and
// a non-zero row limit whose sign tells the direction.
void checkRangeReadLimits(int32_t limit, int32_t limitBytes, bool reverse);

// ---- Mapped range reads.

// The secondary read of one key derived from a pair, with its value.
struct MappedPointReadRef {
	KeyRef key;
	Optional<ValueRef> result;

	bool operator==(const MappedPointReadRef&) const = default;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, key, result);
	}
};

// The secondary read of a key-selector range derived from a pair, with its rows.
struct MappedRangeReadRef {
	KeySelectorRef begin;
	KeySelectorRef end;
	RangeResultRef result;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, begin, end, result);
	}
};

struct MappedEntryRef : KeyValueRef {
	std::variant<MappedPointReadRef, MappedRangeReadRef> mappedRead;

	MappedEntryRef() = default;
	MappedEntryRef(const KeyValueRef& pair, std::variant<MappedPointReadRef, MappedRangeReadRef> mappedRead)
	    : KeyValueRef(pair), mappedRead(std::move(mappedRead)) {}

	template <class Ar>
	void serialize(Ar& ar) {
		KeyValueRef& pair = *this;
		serializer(ar, pair, mappedRead);
	}
};

struct GetMappedKeyValuesReply {
	static constexpr FileIdentifier file_identifier = 1783067;
	double penalty = 1.0;
	Optional<Error> error;
	Arena arena;
	VectorRef<MappedEntryRef> data;
	Version version = invalidVersion;
	bool more = false;
	bool serverFlag = false;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, penalty, error, data, version, more, serverFlag);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

struct GetMappedKeyValuesRequest {
	static constexpr FileIdentifier file_identifier = 6795747;
	double requestTime = storageRequestTime();
	SpanContext spanContext;
	Arena arena;
	TenantInfo tenant;
	KeySelectorRef begin, end;
	// Applied by the server to every pair found to derive its secondary read.
	KeyRef mapper;
	Version version = 0;
	int32_t limit = 0;
	int32_t limitBytes = 0;
	Optional<TagSet> tags;
	Optional<StorageReadOptions> options;
	ReplyPromise<GetMappedKeyValuesReply> reply;

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, begin, end, mapper, version, limit, limitBytes, tags, reply, spanContext, tenant, options);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

// ---- Range streams: the range read answered as a stream of replies. Only the fields this
// system carries; the storage streams give them their full form.

struct GetKeyValuesStreamReply {
	static constexpr FileIdentifier file_identifier = 1783066;
	Arena arena;
	VectorRef<KeyValueRef, VecSerStrategy::PreSerialized> data;
	Version version = invalidVersion;
	bool more = false;
	// The stream's acknowledgement endpoint (first reply) and the reply's place in the stream.
	Optional<UID> ackToken;
	uint16_t streamSequence = 0;

	int expectedSize() const { return data.expectedSize(); }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, data, version, more, ackToken, streamSequence);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

struct GetKeyValuesStreamRequest {
	static constexpr FileIdentifier file_identifier = 6795746;
	SpanContext spanContext;
	Arena arena;
	TenantInfo tenant;
	KeySelectorRef begin, end;
	Version version = 0;
	int32_t limit = 0;
	int32_t limitBytes = 0;
	Optional<TagSet> tags;
	Optional<StorageReadOptions> options;
	ReplyPromiseStream<GetKeyValuesStreamReply> reply;

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, begin, end, version, limit, limitBytes, tags, reply, spanContext, tenant, options);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

// ---- Watches.

struct WatchValueReply {
	static constexpr FileIdentifier file_identifier = 3;
	Version version = 0;
	bool serverFlag = false;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, version, serverFlag);
	}
};

struct WatchValueRequest {
	static constexpr FileIdentifier file_identifier = 14747733;
	SpanContext spanContext;
	TenantInfo tenant;
	Key key;
	// Absent: the client expects the key to hold no value.
	Optional<Value> value;
	Version version = 0;
	Optional<TagSet> tags;
	Optional<UID> debugID;
	ReplyPromise<WatchValueReply> reply;

	WatchValueRequest() = default;
	WatchValueRequest(SpanContext spanContext, TenantInfo tenant, Key key, Optional<Value> value, Version version,
	                  Optional<TagSet> tags, Optional<UID> debugID)
	    : spanContext(spanContext),
	      tenant(std::move(tenant)),
	      key(std::move(key)),
	      value(std::move(value)),
	      version(version),
	      tags(std::move(tags)),
	      debugID(debugID) {}

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, key, value, version, tags, debugID, reply, spanContext, tenant);
	}
};
