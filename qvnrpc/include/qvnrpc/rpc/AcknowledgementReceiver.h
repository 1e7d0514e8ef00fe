// AcknowledgementReceiver: the flow-control half of a reply stream. On the sending side it is the
// endpoint the requester's running totals of consumed bytes arrive at (and its notice that it gave
// the stream up); on the requesting side it stands for that remote endpoint.
#pragma once

#include <cstdint>

#include "flow/actor/ErrorOr.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/actor/Future.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/Optional.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/transport/Endpoint.h"

// The requester's total of acknowledged bytes so far; travels as ErrorOr<AcknowledgementReply>.
struct AcknowledgementReply {
	static constexpr FileIdentifier file_identifier = 1389929;
	int64_t bytes = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, bytes);
	}
};

class AcknowledgementReceiver final : public FlowReceiver {
public:
	int64_t streamBytesSent = 0;
	int64_t bytesAcknowledged = 0;
	int64_t streamByteLimit = 0;
	// Present while the sender waits for room, or failed once the stream is given up.
	Optional<Promise<Void>> windowPromise;
	// Fails with operation_obsolete when the requester's connection is lost (sending side).
	Future<Void> failureFuture;
	// Requesting side: the number expected on the next reply. Sending side: the next to give.
	uint16_t nextSequence = 0;

	// A total must grow (or wrap past the signed range); one that does not fails only this stream.
	void receive(ObjectReader& reader) override {
		ErrorOr<AcknowledgementReply> message;
		reader.deserialize(message);
		if (message.isError()) return failWindow(message.getError());
		const int64_t total = message.get().bytes;
		if (!(total > bytesAcknowledged || (total < 0 && bytesAcknowledged > 0))) {
			TraceEvent(SevError, "AcknowledgementTotalNotGrowing")
			    .detail("Acknowledged", bytesAcknowledged)
			    .detail("Received", total);
			return failWindow(internal_error());
		}
		bytesAcknowledged = total;
		if (windowPromise.present() && windowPromise.get().canBeSet() &&
		    streamBytesSent - bytesAcknowledged < streamByteLimit) {
			Promise<Void> opened = std::move(windowPromise.get());
			windowPromise.reset();
			opened.send(Void());
		}
	}
	bool isPublic() const override { return true; }

private:
	// A failed window stays failed, so every later wait sees the error. The local copy keeps the
	// promise alive while its failure may destroy this receiver.
	void failWindow(const Error& error) {
		if (!windowPromise.present()) windowPromise = Promise<Void>();
		Promise<Void> window = windowPromise.get();
		if (window.canBeSet()) window.sendError(error);
	}
};
