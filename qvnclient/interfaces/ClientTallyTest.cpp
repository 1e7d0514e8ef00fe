// The client summary's parts by example: a tally counts every client but keeps a bounded set of
// examples, and version records order by protocol, then release, then source text.
#include "qvnclient/interfaces/ClientTally.h"

#include <string>

#include "flow/actor/UnitTest.h"
#include "qvnclient/interfaces/ClientVersionRecord.h"
#include "qvnclient/knobs/KnobCollections.h"

TEST_CASE("/qvnclient/interfaces/ClientTally/add") {
	const int limit = CLIENT_KNOBS->CLIENT_EXAMPLE_AMOUNT;
	ClientTally tally;
	for (int i = 0; i <= limit; ++i)
		tally.add(NetworkAddress::parse("10.0.0." + std::to_string(i + 1) + ":4500"), Key("group"_sr));
	ASSERT_EQ(tally.count, limit + 1);
	ASSERT_EQ(int(tally.examples.size()), limit);

	// The same client counted twice: two counts, one example.
	ClientTally twice;
	for (int i = 0; i < 2; ++i)
		twice.add(NetworkAddress::parse("10.0.0.1:4500"), Key("group"_sr));
	ASSERT(twice.count == 2 && twice.examples.size() == 1);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ClientVersionRecord/order") {
	// Pairs (smaller, larger) as release, source and protocol texts.
	const struct {
		ClientVersionRecord smaller, larger;
	} pairs[] = {
	    {{"7.1"_sr, "s"_sr, "a"_sr}, {"7.1"_sr, "s"_sr, "ab"_sr}},
	    {{"9.0"_sr, "s"_sr, "a"_sr}, {"1.0"_sr, "s"_sr, "b"_sr}},
	    {{"7.0"_sr, "z"_sr, "p"_sr}, {"7.1"_sr, "a"_sr, "p"_sr}},
	    {{"7.1"_sr, "a"_sr, "p"_sr}, {"7.1"_sr, "ab"_sr, "p"_sr}},
	};
	for (const auto& [smaller, larger] : pairs) {
		ASSERT(smaller < larger && !(larger < smaller) && !(smaller == larger));
	}
	const ClientVersionRecord unknown;
	ASSERT(unknown.releaseVersion == "Unknown"_sr && unknown.sourceVersion == "Unknown"_sr &&
	       unknown.protocolVersion == "Unknown"_sr);
	co_return Void();
}
