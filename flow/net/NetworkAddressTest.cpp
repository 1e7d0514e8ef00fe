// Address texts, parsing and order by example, and the DNS cache's text form.
#include "flow/net/NetworkAddress.h"

#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/net/DNSCache.h"
#include "flow/actor/UnitTest.h"

namespace {

bool rejected(const std::string& text) {
	try {
		NetworkAddress::parse(text);
	} catch (Error& e) {
		return e.code() == error_code_connection_string_invalid;
	}
	return false;
}

} // namespace

TEST_CASE("/flow/NetworkAddress/text") {
	// (input, printed form)
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"[::1]:4800", "[::1]:4800"},
	    {"[2001:0db8:85a3:0000:0000:8a2e:0370:7334]:4800", "[2001:db8:85a3::8a2e:370:7334]:4800"},
	    {"[2001:0db8:85a3:0000:0000:8a2e:0370:7334]:4800:tls(fromHostname)",
	     "[2001:db8:85a3::8a2e:370:7334]:4800:tls(fromHostname)"},
	    {"127.0.0.1:4500:tls", "127.0.0.1:4500:tls"},
	    {"1.2.3.4:5(fromHostname):tls", "1.2.3.4:5(fromHostname)"},
	    {"1.2.3.4:70000", "1.2.3.4:4464"},
	    {"[::1]:70000", "[::1]:4464"},
	    {"1.2.3.256:1", "1.2.4.0:1"},
	    {"[1.2.3.4]:80", "1.2.3.4:80"},
	};
	for (const auto& [input, printed] : cases) {
		NetworkAddress address = NetworkAddress::parse(input);
		ASSERT_EQ(address.toString(), printed);
		ASSERT(address.isPublic());
	}
	for (const char* bad :
	     {"", ":tls", "(fromHostname)", "1.2.3.4", "1.2.3.4:5x", "[::1]", "[::1]4800", "[]:1", "[::1]:x"})
		ASSERT(rejected(bad));

	ASSERT(!IPAddress::parse("2001").present());
	ASSERT(!IPAddress::parse("8.8.8.8:12").present());
	ASSERT_EQ(IPAddress::parse("2001:0db8:85a3:0000:0000:8a2e:0370:7334").get().toString(),
	          "2001:db8:85a3::8a2e:370:7334");
	ASSERT_EQ(IPAddress::parse("fe80::1%eth0").get().toString(), "fe80::1");
	co_return Void();
}

TEST_CASE("/flow/NetworkAddress/order") {
	NetworkAddress a = NetworkAddress::parse("1.2.3.4:5");
	NetworkAddress b = a;
	b.fromHostname = true;
	ASSERT(a == b && !(a < b) && !(b < a));
	NetworkAddress privateLow(IPAddress(1), 1, false);
	ASSERT(NetworkAddress::parse("255.255.255.255:9") < privateLow);
	ASSERT(IPAddress(0xffffffffu) < IPAddress::parse("::").get());
	ASSERT(!NetworkAddress().isPublic() && !NetworkAddress().isValid());

	ASSERT_EQ(NetworkAddress::parseList("1.1.1.1:1,2.2.2.2:2,").size(), 2u);
	ASSERT(NetworkAddress::parseList("").empty());
	for (const char* bad : {",1.1.1.1:1", "1.1.1.1:1,,2.2.2.2:2"}) {
		bool thrown = false;
		try {
			NetworkAddress::parseList(bad);
		} catch (...) {
			Error e = currentError();
			thrown = e.code() == error_code_connection_string_invalid;
		}
		ASSERT(thrown);
	}
	ASSERT_EQ(ipv4ListText({0x01020304, 0x7f000001}), "1.2.3.4 127.0.0.1");
	ASSERT_EQ(ipv4ListText({}), "");
	co_return Void();
}

TEST_CASE("/flow/DNSCache/entries") {
	DNSCache cache;
	std::vector<NetworkAddress> two = {NetworkAddress(IPAddress(0x13131313), 1, false),
	                                   NetworkAddress(IPAddress(0x14141414), 2, false)};
	cache.add("testhost1", "port1", two);
	ASSERT(cache.find("testhost1", "port1").get() == two);
	ASSERT(!cache.find("testhost1", "port2").present());
	cache.remove("testhost1", "port1");
	ASSERT(!cache.find("testhost1", "port1").present());
	cache.add("testhost1", "port2", {});
	ASSERT(cache.find("testhost1", "port2").present());
	ASSERT_EQ(cache.toString(), "testhost1:port2,");
	cache.clear();
	ASSERT(!cache.find("testhost1", "port2").present());

	for (const char* text :
	     {"", "testhost1:port1,[::1]:4800:tls(fromHostname)", "testhost1:port1,",
	      "testhost1:port1,[::1]:4800,[2001:db8:85a3::8a2e:370:7334]:4800;testhost2:port2,[2001:db8:85a3::8a2e:370:"
	      "7334]:4800:tls(fromHostname),8.8.8.8:12"})
		ASSERT_EQ(DNSCache::parseFromString(text).toString(), text);
	co_return Void();
}
