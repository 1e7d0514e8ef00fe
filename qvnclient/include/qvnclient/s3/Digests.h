// The digests that request signing uses: our own SHA-1 (for the older HMAC-SHA1 signature), and
// SHA-256 and HMAC-SHA256 by OpenSSL. Results are raw bytes or lower-case hexadecimal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class Sha1 {
public:
	Sha1() { reset(); }
	void update(std::string_view bytes);
	// The 20 digest bytes; the object starts over afterwards.
	std::string final();

private:
	void reset();
	void processBlock(const uint8_t* block);

	uint32_t state[5];
	uint8_t buffer[64];
	size_t buffered = 0;
	uint64_t blocks = 0;
};

std::string sha1Digest(std::string_view data);
// HMAC (RFC 2104) over SHA-1, 20 raw bytes.
std::string hmacSha1Raw(std::string_view key, std::string_view data);
std::string sha256Hex(std::string_view data);
std::string hmacSha256Raw(std::string_view key, std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
