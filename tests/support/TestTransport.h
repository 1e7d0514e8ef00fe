// For unit tests: makes sure the process has a transport (with its failure monitor), created once
// as a client the first time a test needs one. Messages to this process's own (default) address
// are delivered locally, so a test can run both sides of a request through the real wire forms.
#pragma once

#include "flow/net/Network.h"
#include "qvnrpc/transport/FlowTransport.h"

inline void ensureTestTransport() {
	if (!g_network->getGlobal(GlobalTransport)) FlowTransport::createInstance(true, 1, 25);
}
