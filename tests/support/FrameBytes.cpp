// The unsent bytes of a packet queue.
#include "support/FrameBytes.h"

std::string queuedBytes(const UnsentPacketQueue& queue) {
	std::string bytes;
	for (const PacketBuffer* b = queue.unsent_first; b; b = b->next)
		bytes.append(reinterpret_cast<const char*>(b->data()) + b->bytes_sent,
		             size_t(b->bytes_written - b->bytes_sent));
	return bytes;
}
