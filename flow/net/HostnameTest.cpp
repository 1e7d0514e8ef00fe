// Host names by example: the recognition table (checked against the grammar's regular expressions
// as well), parsing and printing, resolution through a fake resolver, the retry back-off, the
// IPv6 preference, and public-address discovery over loopback.
#include "flow/net/Hostname.h"

#include <regex>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "flow/net/PublicAddress.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/TimedActors.h"
#include "flow/actor/UnitTest.h"
#include "support/FixedResolver.h"

TEST_CASE("/flow/Hostname/recognition") {
	// (text, is a host name)
	const std::vector<std::pair<std::string, bool>> cases = {
	    {"localhost:1234", true},
	    {"host-name:1234", true},
	    {"host.name:1234", true},
	    {"host-name_part1.host-name_part2:1234:tls", true},
	    {"host.:1234", true},
	    {"123:1234", true},
	    {"1.2.3:1234", true},
	    {"host:12345678", true},
	    {"127.0.0.1:1234", false},
	    {"127.0.0.1:1234:tls", false},
	    {"[2001:0db8:85a3:0000:0000:8a2e:0370:7334]:4800", false},
	    {"[2001:0db8:85a3:0000:0000:8a2e:0370:7334]:4800:tls", false},
	    {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", false},
	    {"2001:0db8:85a3:0000:0000:8a2e:0370:7334:tls", false},
	    {"[::1]:4800", false},
	    {"[::1]:4800:tls", false},
	    {"1234", false},
	    {"1234:80", false},
	    {"1.2.3.4.5:80", false},
	    {"host:80:TLS", false},
	    {"host..name:80", false},
	    {".host:80", false},
	    {"host:", false},
	    {"", false},
	};
	const std::regex hostnamePattern(R"(^([\w\-]+\.?)+:([\d]+){1,}(:tls)?$)");
	const std::regex ipv4Pattern(R"(^([\d]{1,3}\.?){4,}:([\d]+){1,}(:tls)?$)");
	auto byRegex = [&](const std::string& text) {
		return !std::regex_match(text, ipv4Pattern) && std::regex_match(text, hostnamePattern);
	};
	for (const auto& [text, expected] : cases) {
		ASSERT_EQ(Hostname::isHostname(text), expected);
		ASSERT_EQ(byRegex(text), expected);
	}
	// Short random texts over the grammar's alphabet agree with the regular expressions.
	const std::string alphabet = "a1.:-_tls9";
	for (int i = 0; i < 3000; ++i) {
		std::string text;
		for (int n = deterministicRandom()->uniformInt(1, 12); n > 0; --n)
			text += alphabet[deterministicRandom()->uniformInt(0, int(alphabet.size()))];
		ASSERT_EQ(Hostname::isHostname(text), byRegex(text));
	}
	co_return Void();
}

TEST_CASE("/flow/Hostname/parse") {
	for (const char* text :
	     {"localhost:1234", "host-name:1234", "host.name:1234", "host-name_part1.host-name_part2:1234:tls"})
		ASSERT_EQ(Hostname::parse(text).toString(), text);
	Hostname tls = Hostname::parse("host-name_part1.host-name_part2:1234:tls");
	ASSERT(tls.host == "host-name_part1.host-name_part2" && tls.service == "1234" && tls.isTLS);
	for (const char* bad : {"", "127.0.0.1:1234", "[::1]:4800", "1234"}) {
		bool thrown = false;
		try {
			Hostname::parse(bad);
		} catch (...) {
			Error e = currentError();
			thrown = e.code() == error_code_connection_string_invalid;
		}
		ASSERT(thrown);
	}
	ASSERT(Hostname("b", "1", false) < Hostname("a", "1", true));
	ASSERT(Hostname("a", "2", false) < Hostname("b", "1", false));
	co_return Void();
}

TEST_CASE("/flow/Hostname/resolve") {
	FixedResolver fake;
	ResolverScope scope(&fake);
	Hostname name = Hostname::parse("host-name:1234");
	Future<Optional<NetworkAddress>> failing = name.resolve();
	Optional<NetworkAddress> absent = co_await failing;
	ASSERT(!absent.present());
	ASSERT(!name.resolveBlocking().present());
	Future<NetworkAddress> retrying = timeout(name.resolveWithRetry(), 0.2, NetworkAddress());
	NetworkAddress stillWaiting = co_await retrying;
	ASSERT(!stillWaiting.isValid());

	const NetworkAddress expected = NetworkAddress::parse("127.0.0.1:1234");
	fake.known["host-name:1234"] = {NetworkAddress(expected.ip, expected.port, false)};
	Future<Optional<NetworkAddress>> resolving = name.resolve();
	Optional<NetworkAddress> once = co_await resolving;
	Future<NetworkAddress> retrying2 = name.resolveWithRetry();
	NetworkAddress retried = co_await retrying2;
	for (const NetworkAddress& address : {once.get(), name.resolveBlocking().get(), retried}) {
		ASSERT(address == expected);
		ASSERT(address.fromHostname && !address.isTLS());
	}
	Hostname tls = Hostname::parse("host-name:1234:tls");
	ASSERT_EQ(tls.resolveBlocking().get().flags, NetworkAddress::FLAG_TLS);
	co_return Void();
}

TEST_CASE("/flow/Hostname/backoff") {
	ScopedFlowKnob initial(&FlowKnobs::HOSTNAME_RESOLVE_INIT_INTERVAL, 0.01);
	ScopedFlowKnob maximum(&FlowKnobs::HOSTNAME_RESOLVE_MAX_INTERVAL, 0.05);
	FixedResolver fake;
	ResolverScope scope(&fake);
	fake.known["h:1"] = {NetworkAddress::parse("1.1.1.1:1")};
	fake.failuresLeft = 5;
	Hostname name("h", "1", false);
	Future<NetworkAddress> retrying = name.resolveWithRetry();
	co_await retrying;
	ASSERT_EQ(fake.lookupTimes.size(), 6u);
	const double waits[] = {0.01, 0.02, 0.04, 0.05, 0.05};
	for (int i = 0; i < 5; ++i) {
		double gap = fake.lookupTimes[i + 1] - fake.lookupTimes[i];
		ASSERT(gap >= waits[i] * 0.999 && gap < waits[i] + 0.5);
	}
	co_return Void();
}

TEST_CASE("/flow/Hostname/pickOneAddress") {
	std::vector<NetworkAddress> mixed;
	for (uint32_t i = 1; i <= 100; ++i)
		mixed.push_back(NetworkAddress(IPAddress(i), 1));
	mixed.push_back(NetworkAddress::parse("[::1]:1"));
	for (int i = 0; i < 20; ++i)
		ASSERT(INetworkConnections::pickOneAddress(mixed).ip.isV6());
	ScopedFlowKnob preferV4(&FlowKnobs::RESOLVE_PREFER_IPV4_ADDR, true);
	for (int i = 0; i < 20; ++i)
		ASSERT(!INetworkConnections::pickOneAddress(mixed).ip.isV6());
	co_return Void();
}

TEST_CASE("/flow/Hostname/discoverPublicAddress") {
	const NetworkAddress loopback = NetworkAddress::parse("127.0.0.1:4500");
	ASSERT_EQ(discoverPublicAddress({loopback}, {}).toString(), "127.0.0.1");
	// A host name that does not resolve is skipped for the next candidate.
	FixedResolver fake;
	ResolverScope scope(&fake);
	fake.known["coordinator:4500"] = {loopback};
	ASSERT_EQ(discoverPublicAddress({}, {Hostname("unknown", "4500", false), Hostname("coordinator", "4500", false)})
	              .toString(),
	          "127.0.0.1");
	bool thrown = false;
	try {
		discoverPublicAddress({}, {});
	} catch (...) {
		Error e = currentError();
		thrown = e.code() == error_code_bind_failed;
	}
	ASSERT(thrown);
	co_return Void();
}
