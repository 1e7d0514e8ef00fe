// The three receivers every transport registers under well-known tokens: endpoint-not-found and
// unauthorized-endpoint reports, which feed the failure monitor, and the ping receiver, which
// answers connection monitors at once.
#pragma once

#include "qvnrpc/transport/Endpoint.h"

// A peer could not deliver to one of its stream receivers that we addressed.
class EndpointNotFoundReceiver final : public NetworkMessageReceiver {
public:
	void receive(ObjectReader& reader) override;
	bool isPublic() const override { return true; }
};

// Answers a PingRequest with an empty reply.
class PingReceiver final : public NetworkMessageReceiver {
public:
	void receive(ObjectReader& reader) override;
	bool isPublic() const override { return true; }
	PeerRequirement peerProtocolRequirement() const override;
};

// A peer refused us one of its private receivers.
class UnauthorizedEndpointReceiver final : public NetworkMessageReceiver {
public:
	void receive(ObjectReader& reader) override;
	bool isPublic() const override { return true; }
};

// Peers from this version on answer pings whatever their exact version.
inline constexpr ProtocolVersion pingMinimumVersion{0x0E7A00B070010000ULL};
