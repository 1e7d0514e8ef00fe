// Connection strings by example: texts that print back unchanged (bare and wrapped in comments),
// the fault table, host-name lists, partial resolution through a fixed resolver, and seeded noise.
#include "qvnclient/connection/ClusterConnectionString.h"

#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "support/FixedResolver.h"

namespace {

std::string wrappedInComments(const std::string& text) {
	return "#start of comment\n" + text + "\n# asdfasdf ##";
}

void checkPrintsBack(const std::string& text, int addresses, int hosts) {
	for (const std::string& input : {text, wrappedInComments(text)}) {
		ClusterConnectionString cs(input);
		ASSERT_EQ(cs.toString(), text);
		ASSERT_EQ(int(cs.coords.size()), addresses);
		ASSERT_EQ(int(cs.hostnames.size()), hosts);
	}
}

int parseError(const std::string& text) {
	return errorCodeOf([&] { ClusterConnectionString cs(text); });
}

} // namespace

TEST_CASE("/qvnclient/MonitorLeader/parseConnectionString/addresses") {
	checkPrintsBack("asdf:2345@1.1.1.1:345", 1, 0);
	checkPrintsBack("0xxdeadbeef:100100100@1.1.1.1:34534,5.1.5.3:23443", 2, 0);
	checkPrintsBack("0xxdeadbeef:100100100@[::1]:1234,[::1]:1235", 2, 0);
	checkPrintsBack("0xxdeadbeef:100100100@[abcd:dcba::1]:1234,[abcd:dcba::abcd:1]:1234", 2, 0);
	ASSERT_EQ(parseError("asdf:2345@1.1.1.1:345,1.1.1.1:345"), error_code_connection_string_invalid);
	co_return Void();
}

TEST_CASE("/qvnclient/MonitorLeader/parseConnectionString/hostnames") {
	checkPrintsBack("asdf:2345@localhost:1234", 0, 1);
	checkPrintsBack("0xxdeadbeef:100100100@localhost:34534,host-name:23443", 0, 2);
	checkPrintsBack("0xxdeadbeef:100100100@localhost:34534,host-name_part1.host-name_part2:1234:tls", 0, 2);
	ASSERT_EQ(parseError("asdf:2345@localhost:1234,localhost:1234"), error_code_connection_string_invalid);
	co_return Void();
}

TEST_CASE("/qvnclient/MonitorLeader/ConnectionString/hostname") {
	const std::vector<Hostname> hosts = {Hostname::parse("localhost:1234"), Hostname::parse("host-name:5678")};
	ClusterConnectionString cs(hosts, "TestCluster:0"_sr);
	ASSERT(cs.coords.empty() && cs.hostnames.size() == 2);
	ASSERT_EQ(cs.toString(), "TestCluster:0@localhost:1234,host-name:5678");
	ASSERT_EQ(errorCodeOf([&] {
		          ClusterConnectionString twice({hosts[0], hosts[0]}, "TestCluster:0"_sr);
	          }),
	          error_code_connection_string_invalid);
	ASSERT_EQ(errorCodeOf([&] { ClusterConnectionString badKey(hosts, "Test-Cluster:0"_sr); }),
	          error_code_connection_string_invalid);
	co_return Void();
}

TEST_CASE("/qvnclient/MonitorLeader/PartialResolve") {
	FixedResolver resolver;
	ResolverScope scope(&resolver);
	resolver.known["host-name:5678"] = {NetworkAddress::parse("1.0.0.0:5678")};
	resolver.known["listed:1"] = {NetworkAddress::parse("1.1.1.1:2")};
	Future<std::vector<NetworkAddress>> partial;
	{
		// The resolution copies its host names: the string may go at once.
		ClusterConnectionString cs(std::vector<Hostname>{Hostname::parse("host-name.does-not.resolve:1234"),
		                                                 Hostname::parse("host-name:5678")},
		                           "TestCluster:0"_sr);
		partial = cs.tryResolveHostnames();
	}
	std::vector<NetworkAddress> resolved = co_await partial;
	ASSERT_EQ(resolved.size(), 1u);
	ASSERT(resolved[0] == NetworkAddress::parse("1.0.0.0:5678"));

	// Addresses come back in address order; a host name resolving to a listed address adds nothing.
	ClusterConnectionString mixed("ab:1@2.2.2.2:1,1.1.1.1:2,listed:1");
	Future<std::vector<NetworkAddress>> all = mixed.tryResolveHostnames();
	std::vector<NetworkAddress> ordered = co_await all;
	ASSERT_EQ(ordered.size(), 2u);
	ASSERT_EQ(ordered[0].toString(), "1.1.1.1:2");
	ASSERT_EQ(ordered[1].toString(), "2.2.2.2:1");
	co_return Void();
}

TEST_CASE("/qvnclient/MonitorLeader/parseConnectionString/fuzz") {
	const std::string base = "0xxdeadbeef:100100100@1.1.1.1:34534,5.1.5.3:23443";
	const std::string blanks = " \t\n\r";
	const std::string commentChars = "asdfzxcv123345:!@#$#$&()<\"' \t";
	ASSERT_EQ(commentChars.size(), 29u);
	Reference<IRandom> random = deterministicRandom();
	for (int variant = 0; variant < 10000; ++variant) {
		std::string text;
		size_t next = 0;
		while (next < base.size()) {
			if (random->uniform01() < 0.1) text += blanks[random->uniformInt(0, 4)];
			if (random->uniform01() < 0.5) text += base[next++];
			if (random->uniform01() < 0.1) {
				text += '#';
				for (int n = random->uniformInt(0, 20); n > 0; --n)
					text += commentChars[random->uniformInt(0, 29)];
				text += random->uniformInt(0, 2) ? '\n' : '\r';
			}
		}
		ASSERT_EQ(ClusterConnectionString(text).toString(), base);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/MonitorLeader/parseConnectionString/cases") {
	// (text, printed form or "" when the parse fails, coordinator count)
	struct Case {
		std::string text;
		std::string printed;
		int coordinators;
	};
	const std::vector<Case> cases = {
	    {"ab:1@host:1,1.1.1.1:2", "ab:1@1.1.1.1:2,host:1", 2},
	    {":@1.1.1.1:1", ":@1.1.1.1:1", 1},
	    {"a_b:1@1.1.1.1:1", "a_b:1@1.1.1.1:1", 1},
	    {"a-b:1@1.1.1.1:1", "", 0},
	    {"ab:1_2@1.1.1.1:1", "", 0},
	    {"ab:1:2@1.1.1.1:1", "", 0},
	    {"ab1@1.1.1.1:1", "", 0},
	    {"@1.1.1.1:1", "", 0},
	    {"ab:1@", "", 0},
	    {"ab:1@1.1.1.1:1,", "", 0},
	    {"ab:1@,1.1.1.1:1", "", 0},
	    {"ab:1@1.1.1.1:1,,2.2.2.2:2", "", 0},
	    {"ab:1", "", 0},
	    {"  \t# only a comment\n\r", "", 0},
	    {"", "", 0},
	    {"ab:1@1.1.1.1:1#,2.2.2.2:2", "ab:1@1.1.1.1:1", 1},
	    {"ab:1@1.1.1.1:1#x\r,2.2.2.2:2", "ab:1@1.1.1.1:1,2.2.2.2:2", 2},
	    {" a b : 1 @ 1.1.1.1 : 1 ", "ab:1@1.1.1.1:1", 1},
	    {"ab:1@1.1.1.1:1,1.1.1.1:1:tls", "ab:1@1.1.1.1:1,1.1.1.1:1:tls", 2},
	    {"ab:1@1.1.1.1:1(fromHostname)", "ab:1@1.1.1.1:1(fromHostname)", 1},
	    {"ab:1@Host:1,host:1", "ab:1@Host:1,host:1", 2},
	    {"ab:1@1.1.1:1", "ab:1@1.1.1:1", 1},
	    {"ab:1@1.1.1.1", "", 0},
	    {"\xc3\xa9:1@1.1.1.1:1", "", 0},
	};
	for (const Case& c : cases) {
		if (c.printed.empty()) {
			ASSERT_EQ(parseError(c.text), error_code_connection_string_invalid);
			continue;
		}
		ClusterConnectionString cs(c.text);
		ASSERT_EQ(cs.toString(), c.printed);
		ASSERT_EQ(cs.getNumberOfCoordinators(), c.coordinators);
	}
	ClusterConnectionString keyed("desc_1:id2@1.1.1.1:1");
	ASSERT(keyed.getClusterKey() == "desc_1:id2"_sr && keyed.getDescription() == "desc_1"_sr);
	ASSERT(keyed == ClusterConnectionString(" desc_1:id2 @1.1.1.1:1\n"));

	ASSERT_EQ(ClusterConnectionString::getErrorString("x", connection_string_invalid()),
	          "Invalid connection string `x: 2104 Connection string invalid");
	ASSERT_EQ(ClusterConnectionString::getErrorString("x", io_error()),
	          "Unexpected error parsing connection string `x: 1510 Disk i/o operation failed");
	co_return Void();
}
