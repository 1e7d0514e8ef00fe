// ByteScriptConnection: an IConnection that hands out a fixed byte stream in scripted chunks (one
// chunk per readable event) and records what is written to it, at most `writeLimit` bytes per
// write, and writable again one turn later. Once the script is drained a read fails with connection_failed, as a peer
// that closed.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/net/IConnection.h"
#include "flow/net/Net2Packet.h"
#include "flow/net/Network.h"
#include "flow/util/Reference.h"

class ByteScriptConnection final : public IConnection, public ThreadUnsafeReferenceCounted<ByteScriptConnection> {
public:
	ByteScriptConnection(std::string bytes, std::vector<size_t> chunks, int writeLimit = 1 << 30)
	    : bytes(std::move(bytes)), chunks(std::move(chunks)), writeLimit(writeLimit) {}

	// The whole stream split once, at `at` (no split when at is 0 or the end).
	static std::vector<size_t> splitAt(size_t size, size_t at) {
		if (at == 0 || at >= size) return {size};
		return {at, size - at};
	}

	void addReference() override { ThreadUnsafeReferenceCounted<ByteScriptConnection>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<ByteScriptConnection>::releaseReference(); }
	void close() override { closed = true; }
	Future<Void> acceptHandshake() override { return Void(); }
	Future<Void> connectHandshake() override { return Void(); }
	// Writable again on the next turn of the loop, so readers waiting meanwhile get their turn.
	Future<Void> onWritable() override { return delay(0); }
	Future<Void> onReadable() override {
		if (nextChunk < chunks.size()) available += chunks[nextChunk++];
		return Void();
	}
	int read(uint8_t* begin, uint8_t* end) override {
		if (offset == bytes.size() && nextChunk == chunks.size()) throw connection_failed();
		const size_t n = std::min(size_t(end - begin), std::min(available, bytes.size()) - offset);
		std::memcpy(begin, bytes.data() + offset, n);
		offset += n;
		return int(n);
	}
	int write(const PacketBuffer* first, int limit) override {
		int left = std::min(limit, writeLimit);
		int n = 0;
		for (const PacketBuffer* b = first; b && left > 0; b = b->next) {
			const int piece = std::min(left, b->bytes_written - b->bytes_sent);
			written.append(reinterpret_cast<const char*>(b->data() + b->bytes_sent), size_t(piece));
			left -= piece;
			n += piece;
		}
		return n;
	}
	NetworkAddress getPeerAddress() const override { return NetworkAddress(IPAddress(0x7F000001), 1, false); }
	bool peerIsTrusted() const override { return true; }
	UID getDebugID() const override { return UID(1, 2); }
	bool isStableConnection() const override { return true; }

	std::string written;
	bool closed = false;

private:
	std::string bytes;
	std::vector<size_t> chunks;
	int writeLimit;
	size_t available = 0, offset = 0, nextChunk = 0;
};
