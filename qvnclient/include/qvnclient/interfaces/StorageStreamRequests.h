// The requests of the storage server's change-feed, checkpoint, commit-cost, audit, hot-shard and
// checksum streams, in the least form that lets an interface be built, copied, sent and read
// whole: each carries only its reply channel under its own identifier. This system never sends
// on these streams; their full messages belong with the change feeds and checkpoints.
#pragma once

#include <cstdint>

#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "flow/util/Void.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/ReplyPromiseStream.h"
#include "qvnclient/keys/AuditStorageState.h"
#include "qvnclient/keys/CheckpointMetaData.h"

// A reply with no content beyond its identifier.
template <FileIdentifier Id>
struct StorageLeastReply {
	static constexpr FileIdentifier file_identifier = Id;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar);
	}
};

// A streamed reply with no content beyond the stream's own bookkeeping.
template <FileIdentifier Id>
struct StorageLeastStreamReply {
	static constexpr FileIdentifier file_identifier = Id;
	Optional<UID> ackToken;
	uint16_t streamSequence = 0;
	int expectedSize() const { return 0; }
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, ackToken, streamSequence);
	}
};

// A request that carries only its reply channel.
template <FileIdentifier Id, class Reply>
struct StorageLeastRequest {
	static constexpr FileIdentifier file_identifier = Id;
	Reply reply;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};

using ChangeFeedStreamReply = StorageLeastStreamReply<1783066>;
using OverlappingChangeFeedsReply = StorageLeastReply<11815134>;
using ChangeFeedVersionUpdateReply = StorageLeastReply<4246160>;
using FetchCheckpointReply = StorageLeastStreamReply<13804345>;
using FetchCheckpointKeyValuesStreamReply = StorageLeastStreamReply<13804353>;
using GetHotShardsReply = StorageLeastReply<3828140>;
using GetStorageCheckSumReply = StorageLeastReply<3828143>;

using ChangeFeedStreamRequest = StorageLeastRequest<6795746, ReplyPromiseStream<ChangeFeedStreamReply>>;
using OverlappingChangeFeedsRequest = StorageLeastRequest<7228462, ReplyPromise<OverlappingChangeFeedsReply>>;
using ChangeFeedPopRequest = StorageLeastRequest<10726174, ReplyPromise<Void>>;
using ChangeFeedVersionUpdateRequest = StorageLeastRequest<6795746, ReplyPromise<ChangeFeedVersionUpdateReply>>;
using GetCheckpointRequest = StorageLeastRequest<13804343, ReplyPromise<CheckpointMetaData>>;
using FetchCheckpointRequest = StorageLeastRequest<13804344, ReplyPromiseStream<FetchCheckpointReply>>;
using FetchCheckpointKeyValuesRequest =
    StorageLeastRequest<13804354, ReplyPromiseStream<FetchCheckpointKeyValuesStreamReply>>;
using UpdateCommitCostRequest = StorageLeastRequest<4159439, ReplyPromise<Void>>;
using AuditStorageRequest = StorageLeastRequest<13804341, ReplyPromise<AuditStorageState>>;
using GetHotShardsRequest = StorageLeastRequest<3828141, ReplyPromise<GetHotShardsReply>>;
using GetStorageCheckSumRequest = StorageLeastRequest<3828144, ReplyPromise<GetStorageCheckSumReply>>;
