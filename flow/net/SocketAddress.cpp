// Address conversions between the system's own types and the reactor's.
#include "flow/net/SocketAddress.h"

boost::asio::ip::address toAsioAddress(const IPAddress& ip) {
	if (ip.isV6()) return boost::asio::ip::address_v6(ip.toV6());
	return boost::asio::ip::address_v4(ip.toV4());
}

IPAddress fromAsioAddress(const boost::asio::ip::address& address) {
	if (address.is_v6()) return IPAddress(address.to_v6().to_bytes());
	return IPAddress(uint32_t(address.to_v4().to_ulong()));
}
