// NetworkAddressHash: the hash of a NetworkAddress (IP, port and flags, the fields its equality
// compares) for the transport's hash maps keyed by address.
#pragma once

#include <cstddef>

#include "flow/net/NetworkAddress.h"

struct NetworkAddressHash {
	size_t operator()(const NetworkAddress& address) const;
};
