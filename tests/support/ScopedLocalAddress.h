// For unit tests that write local request streams, which need an address of this process to hand
// out: gives the test transport 127.0.0.1:1 (nothing listens there; messages to it are delivered
// locally) while the object lives, and puts the previous address back afterwards, so that the
// reply endpoints other tests build outside a delivery (with the empty address) stay local.
#pragma once

#include "flow/net/NetworkAddress.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/TestTransport.h"

class ScopedLocalAddress {
public:
	ScopedLocalAddress() {
		ensureTestTransport();
		saved = FlowTransport::transport().getLocalAddresses();
		FlowTransport::transport().state().setLocalAddresses(
		    NetworkAddressList{NetworkAddress(IPAddress(0x7F000001), uint16_t(1), true, false), {}});
	}
	~ScopedLocalAddress() { FlowTransport::transport().state().setLocalAddresses(saved); }
	ScopedLocalAddress(const ScopedLocalAddress&) = delete;
	ScopedLocalAddress& operator=(const ScopedLocalAddress&) = delete;

private:
	NetworkAddressList saved;
};
