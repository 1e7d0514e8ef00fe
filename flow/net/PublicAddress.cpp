// Public-address discovery through connected UDP sockets: connecting selects a route and so the
// local address, without sending anything.
#include "flow/net/PublicAddress.h"

#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "flow/actor/Error.h"

namespace {

struct SocketCloser {
	int fd;
	~SocketCloser() {
		if (fd >= 0) close(fd);
	}
};

// The local address a datagram to `target` would leave from; absent when there is no route.
Optional<IPAddress> localAddressTowards(const NetworkAddress& target) {
	sockaddr_storage remote{};
	socklen_t remoteLength;
	if (target.ip.isV6()) {
		auto* v6 = reinterpret_cast<sockaddr_in6*>(&remote);
		v6->sin6_family = AF_INET6;
		v6->sin6_port = htons(target.port);
		memcpy(&v6->sin6_addr, target.ip.toV6().data(), 16);
		remoteLength = sizeof(sockaddr_in6);
	} else {
		auto* v4 = reinterpret_cast<sockaddr_in*>(&remote);
		v4->sin_family = AF_INET;
		v4->sin_port = htons(target.port);
		v4->sin_addr.s_addr = htonl(target.ip.toV4());
		remoteLength = sizeof(sockaddr_in);
	}
	SocketCloser socketFd{socket(remote.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
	if (socketFd.fd < 0 || connect(socketFd.fd, reinterpret_cast<sockaddr*>(&remote), remoteLength) != 0)
		return Optional<IPAddress>();
	sockaddr_storage local{};
	socklen_t localLength = sizeof(local);
	if (getsockname(socketFd.fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
	    local.ss_family != remote.ss_family)
		return Optional<IPAddress>();
	if (local.ss_family == AF_INET6) {
		IPAddress::IPv6Bytes bytes;
		memcpy(bytes.data(), &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, 16);
		return IPAddress(bytes);
	}
	return IPAddress(ntohl(reinterpret_cast<sockaddr_in*>(&local)->sin_addr.s_addr));
}

} // namespace

IPAddress discoverPublicAddress(const std::vector<NetworkAddress>& coordinators, std::vector<Hostname> hostnames) {
	for (const NetworkAddress& coordinator : coordinators) {
		Optional<IPAddress> local = localAddressTowards(coordinator);
		if (local.present()) return local.get();
	}
	for (Hostname& hostname : hostnames) {
		Optional<NetworkAddress> resolved = hostname.resolveBlocking();
		if (!resolved.present()) continue;
		Optional<IPAddress> local = localAddressTowards(resolved.get());
		if (local.present()) return local.get();
	}
	fprintf(stderr, "Error determining public address.\n");
	throw bind_failed();
}
