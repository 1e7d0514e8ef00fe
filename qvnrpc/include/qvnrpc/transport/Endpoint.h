// Endpoint: the address list and 128-bit token that name one message receiver in one process;
// NetworkMessageReceiver, what the transport delivers a message to; FlowReceiver, the base of
// every typed receiver, which registers its endpoint with the transport on first use.
#pragma once

#include <cstdint>

#include "flow/net/Network.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/NonCopyable.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/Optional.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/util/UID.h"
#include "qvnrpc/transport/AddressWireForm.h"

// Tokens whose first word is all ones name a receiver registered at a fixed slot in every
// process; the transport owns the first three slots.
enum WellKnownEndpoints : uint32_t {
	WLTOKEN_ENDPOINT_NOT_FOUND = 0,
	WLTOKEN_PING_PACKET = 1,
	WLTOKEN_UNAUTHORIZED_ENDPOINT = 2,
	WLTOKEN_FIRST_AVAILABLE = 3,
};

inline constexpr uint64_t wellKnownTokenFirst = ~uint64_t(0);

constexpr UID wellKnownToken(uint32_t index) {
	return UID(wellKnownTokenFirst, index);
}

// Bit 0 of the token's first word marks a request stream.
constexpr bool isStreamToken(const UID& token) {
	return token.first() & 1;
}

// The low 32 bits of the token's second word: the receiver's slot in its process's table.
constexpr uint32_t tokenSlot(const UID& token) {
	return uint32_t(token.second());
}

class Endpoint {
public:
	NetworkAddressList addresses;
	UID token;

	Endpoint() = default;
	Endpoint(const NetworkAddressList& addresses, UID token) : addresses(addresses), token(token) {}
	// The receiver `token` in the process whose message is being delivered.
	explicit Endpoint(UID token);

	const NetworkAddress& getPrimaryAddress() const { return addresses.address; }
	bool isValid() const { return token.isValid(); }

	// Puts the address whose TLS kind suits this process's own addresses first.
	void choosePrimaryAddress();

	// The endpoint of the stream `index` places after this one among streams registered together:
	// the first token word advances by index << 32, the low half of the second by index (without
	// carry into the high half), and the primary address is chosen again.
	Endpoint getAdjustedEndpoint(uint32_t index) const {
		const uint64_t second = (token.second() & 0xFFFFFFFF00000000ULL) | uint32_t(uint32_t(token.second()) + index);
		Endpoint adjusted(addresses, UID(token.first() + (uint64_t(index) << 32), second));
		adjusted.choosePrimaryAddress();
		return adjusted;
	}

	bool operator==(const Endpoint& other) const { return token == other.token && addresses == other.addresses; }
	bool operator<(const Endpoint& other) const {
		if (token != other.token) return token < other.token;
		if (!(addresses.address == other.addresses.address)) return addresses.address < other.addresses.address;
		return secondaryLess(other);
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, addresses, token);
	}

private:
	bool secondaryLess(const Endpoint& other) const;
};

// The protocol version a sending peer must have for its message to be delivered. Both kinds
// compare versions without their top four flag bits.
struct PeerRequirement {
	enum Kind : int32_t {
		ExactVersion = 0,
		MinimumVersion = 1,
	};

	Kind kind = ExactVersion;
	ProtocolVersion version;

	bool isMetBy(ProtocolVersion peer) const;
};

class NetworkMessageReceiver {
public:
	// Consumes one message: `reader` is positioned on the message bytes and carries the sender's
	// protocol version.
	virtual void receive(ObjectReader& reader) = 0;
	// Request queues: the receivers that accept requests from other processes.
	virtual bool isStream() const { return false; }
	// Whether peers that are not trusted may reach the receiver.
	virtual bool isPublic() const = 0;
	// Exact match with this process's version unless a receiver says otherwise.
	virtual PeerRequirement peerProtocolRequirement() const;

protected:
	~NetworkMessageReceiver() = default;
};

class FlowReceiver : public NetworkMessageReceiver, NonCopyable {
public:
	FlowReceiver() = default;
	// Stands for a remote receiver; a stream holds a reference on its address's peer.
	FlowReceiver(const Endpoint& remoteEndpoint, bool stream);
	virtual ~FlowReceiver();

	PeerRequirement peerProtocolRequirement() const override;
	void setPeerProtocolRequirement(PeerRequirement requirement) { this->requirement = requirement; }

	bool isLocalEndpoint() const { return m_isLocalEndpoint; }
	bool isRemoteEndpoint() const { return endpoint.isValid() && !m_isLocalEndpoint; }

	void setRemoteEndpoint(const Endpoint& remoteEndpoint, bool stream);
	// Registers the receiver at `taskID` on first use.
	const Endpoint& getEndpoint(TaskPriority taskID);
	// The endpoint as it is, registered or not.
	const Endpoint& getRawEndpoint() const { return endpoint; }
	void makeWellKnownEndpoint(UID token, TaskPriority taskID);

private:
	friend class EndpointTable;

	Optional<PeerRequirement> requirement;
	Endpoint endpoint;
	bool m_isLocalEndpoint = false;
	bool m_isStream = false;
};
