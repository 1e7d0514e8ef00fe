// PendingReply: counts one awaited reply on a peer for as long as it lives, which keeps the peer's
// connection open and the peer itself from being given up.
#pragma once

#include "flow/util/Reference.h"
#include "qvnrpc/transport/Peer.h"

class PendingReply : NonCopyable {
public:
	explicit PendingReply(Reference<Peer> peer) : peer(std::move(peer)) {
		if (this->peer) ++this->peer->pendingReplies;
	}
	~PendingReply() {
		if (peer) --peer->pendingReplies;
	}

private:
	Reference<Peer> peer;
};
