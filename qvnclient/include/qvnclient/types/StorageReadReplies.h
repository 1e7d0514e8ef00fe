// The storage server's read requests and replies, reduced to the fields that the testing-storage-
// server comparison reads. The full message definitions of the storage server interface take
// their place when that interface is built.
#pragma once

#include <cstdint>
#include <variant>

#include "flow/util/Optional.h"
#include "qvnclient/types/KeySelector.h"
#include "qvnclient/types/RangeResult.h"
#include "qvnclient/types/Version.h"

struct GetValueRequest {
	Key key;
	Version version = invalidVersion;
	// The request's tenant, -1 when it names none.
	int64_t tenantId = -1;
};
struct GetValueReply {
	Optional<Value> value;
};

struct GetKeyRequest {
	KeySelector sel;
	Version version = invalidVersion;
	int64_t tenantId = -1;
};
struct GetKeyReply {
	KeySelector sel;
};

struct GetKeyValuesRequest {
	KeySelector begin;
	KeySelector end;
	Version version = invalidVersion;
	int limit = 0;
	int limitBytes = 0;
	int64_t tenantId = -1;
};
struct GetKeyValuesReply {
	Standalone<VectorRef<KeyValueRef>> data;
	bool more = false;
};

// A range read whose rows also carry a secondary read, of one key or of a range, made for each.
struct GetMappedKeyValuesRequest : GetKeyValuesRequest {};
struct GetValueReqAndResultRef {
	KeyRef key;
	Optional<ValueRef> result;
};
struct GetRangeReqAndResultRef {
	KeySelectorRef begin;
	KeySelectorRef end;
	RangeResultRef result;
};
struct MappedKeyValueRef : KeyValueRef {
	std::variant<std::monostate, GetValueReqAndResultRef, GetRangeReqAndResultRef> reqAndResult;
};
struct GetMappedKeyValuesReply {
	Standalone<VectorRef<MappedKeyValueRef>> data;
	bool more = false;
};

struct GetKeyValuesStreamRequest : GetKeyValuesRequest {};
struct GetKeyValuesStreamReply : GetKeyValuesReply {};

struct WatchValueRequest {
	Key key;
};
struct WatchValueReply {
	Version version = invalidVersion;
};
