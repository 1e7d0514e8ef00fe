// For unit tests that write interfaces of this process: gives the transport a local address (a
// writer needs one to hand out) for the scope's life, then puts the old one back.
#pragma once

#include "flow/net/NetworkAddress.h"
#include "flow/util/NonCopyable.h"
#include "qvnrpc/transport/FlowTransport.h"

class LocalAddressScope : NonCopyable {
public:
	explicit LocalAddressScope(const NetworkAddress& address) : saved(FlowTransport::transport().getLocalAddress()) {
		FlowTransport::transport().setLocalAddress(address);
	}
	~LocalAddressScope() { FlowTransport::transport().setLocalAddress(saved); }

private:
	NetworkAddress saved;
};
