// The fast-restore requests in the system keyspace: one request record per index under
// "\xff\x02/restoreRequests/", and the trigger value (request count and a fresh UID) that tells
// the restore workers the batch is complete.
#pragma once

#include <string>

#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Optional.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/rpc/ReplyPromise.h"

// The restore workers' answer to a request. This program never waits for it, so it reads no
// member of it; the identifier only makes the reply channel complete.
struct RestoreCommonReply {
	static constexpr FileIdentifier file_identifier = 13340591;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar);
	}
};

// One range to restore. `url` names the backup container and may carry blob-store credentials:
// it is stored, never traced.
struct FastRestoreRequest {
	int32_t index = 0;
	Key tagName;
	Key url;
	Optional<std::string> proxy;
	Version targetVersion = invalidVersion;
	KeyRange range;
	UID randomUid;
	Key addPrefix;
	Key removePrefix;
	ReplyPromise<RestoreCommonReply> reply;

	// Every field but the URL.
	std::string toString() const;

	// The reply travels as its endpoint's token, registered with the transport on first write.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, index, tagName, url, proxy, targetVersion, range, randomUid, addPrefix, removePrefix, reply);
	}
};

// The tag version, then the request's fields in order.
Value encodeRestoreRequestValue(const FastRestoreRequest& request);

Value encodeRestoreRequestTriggerValue(UID randomUid, int numRequests);
// The number of requests; the UID is read and dropped.
int decodeRestoreRequestTriggerValue(ValueRef value);
// The begin of restoreRequestKeys and the index, 32-bit little-endian.
Key encodeRestoreRequestKey(int index);
