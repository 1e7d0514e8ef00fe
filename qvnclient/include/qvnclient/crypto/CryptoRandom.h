// Random bytes for key material: cipher-key salts and random IVs. Outside simulation they come from
// OpenSSL's secure source (RAND_bytes); the process's non-deterministic generator is a Mersenne
// twister from a 32-bit seed, and two processes with one seed would repeat salts and IVs (and so
// the CTR key stream). Under simulation they come from the deterministic generator, so that a
// simulated run replays.
#pragma once

#include <cstdint>

// Fails with encrypt_ops_error when the secure source refuses.
void fillCryptoRandomBytes(uint8_t* out, int length);
uint64_t cryptoRandomUInt64();
