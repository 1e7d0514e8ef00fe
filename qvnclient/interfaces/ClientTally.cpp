// Counting a client in a tally.
#include "qvnclient/interfaces/ClientTally.h"

#include "qvnclient/knobs/KnobCollections.h"

void ClientTally::add(const NetworkAddress& address, const Key& logGroup) {
	++count;
	if (int64_t(examples.size()) < CLIENT_KNOBS->CLIENT_EXAMPLE_AMOUNT) examples.emplace(address, logGroup);
}
