// Secure random bytes outside simulation, reproducible ones under it.
#include "qvnclient/crypto/CryptoRandom.h"

#include <openssl/rand.h>

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

void fillCryptoRandomBytes(uint8_t* out, int length) {
	if (length <= 0) return;
	if (g_network && g_network->isSimulated()) {
		deterministicRandom()->fillBytes(out, length);
		return;
	}
	if (RAND_bytes(out, length) != 1) {
		TraceEvent(SevWarnAlways, "CryptoRandomBytesFailed").detail("Length", length);
		throw encrypt_ops_error();
	}
}

uint64_t cryptoRandomUInt64() {
	uint8_t bytes[8];
	fillCryptoRandomBytes(bytes, sizeof(bytes));
	uint64_t value = 0;
	for (int i = 7; i >= 0; --i)
		value = (value << 8) | bytes[i];
	return value;
}
