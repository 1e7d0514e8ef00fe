// Discovery of this host's public IP address: the local address of a UDP socket connected (no
// datagram sent) to the first coordinator that can be reached, addresses before host names.
#pragma once

#include <vector>

#include "flow/net/Hostname.h"
#include "flow/net/NetworkAddress.h"

// When no coordinator can be used, prints "Error determining public address.\n" on standard
// error and throws bind_failed.
IPAddress discoverPublicAddress(const std::vector<NetworkAddress>& coordinators, std::vector<Hostname> hostnames);
