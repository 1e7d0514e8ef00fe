// SHA-1 after FIPS 180-4, and the OpenSSL-backed SHA-256 digests used by request signing.
#include "qvnclient/s3/Digests.h"

#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>


namespace {

uint32_t rotl(uint32_t x, int n) {
	return (x << n) | (x >> (32 - n));
}

std::string toLowerHex(const unsigned char* bytes, size_t n) {
	static const char digits[] = "0123456789abcdef";
	std::string out;
	out.reserve(n * 2);
	for (size_t i = 0; i < n; ++i) {
		out.push_back(digits[bytes[i] >> 4]);
		out.push_back(digits[bytes[i] & 15]);
	}
	return out;
}

} // namespace

void Sha1::reset() {
	state[0] = 0x67452301;
	state[1] = 0xEFCDAB89;
	state[2] = 0x98BADCFE;
	state[3] = 0x10325476;
	state[4] = 0xC3D2E1F0;
	buffered = 0;
	blocks = 0;
}

void Sha1::processBlock(const uint8_t* block) {
	uint32_t w[80];
	for (int i = 0; i < 16; ++i)
		w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
		       uint32_t(block[4 * i + 3]);
	for (int i = 16; i < 80; ++i)
		w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
	uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
	for (int i = 0; i < 80; ++i) {
		uint32_t f, k;
		if (i < 20) {
			f = (b & c) | (~b & d);
			k = 0x5A827999;
		} else if (i < 40) {
			f = b ^ c ^ d;
			k = 0x6ED9EBA1;
		} else if (i < 60) {
			f = (b & c) | (b & d) | (c & d);
			k = 0x8F1BBCDC;
		} else {
			f = b ^ c ^ d;
			k = 0xCA62C1D6;
		}
		const uint32_t t = rotl(a, 5) + f + e + k + w[i];
		e = d;
		d = c;
		c = rotl(b, 30);
		b = a;
		a = t;
	}
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
	++blocks;
}

void Sha1::update(std::string_view bytes) {
	const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
	size_t n = bytes.size();
	while (n > 0) {
		const size_t take = std::min(n, sizeof(buffer) - buffered);
		std::memcpy(buffer + buffered, p, take);
		buffered += take;
		p += take;
		n -= take;
		if (buffered == sizeof(buffer)) {
			processBlock(buffer);
			buffered = 0;
		}
	}
}

std::string Sha1::final() {
	const uint64_t bitLength = (blocks * 64 + buffered) * 8;
	uint8_t pad[72] = {0x80};
	const size_t padLength = (buffered < 56 ? 56 - buffered : 120 - buffered);
	update(std::string_view(reinterpret_cast<const char*>(pad), padLength));
	uint8_t lengthBytes[8];
	for (int i = 0; i < 8; ++i)
		lengthBytes[i] = uint8_t(bitLength >> (56 - 8 * i));
	update(std::string_view(reinterpret_cast<const char*>(lengthBytes), 8));
	std::string digest(20, '\0');
	for (int i = 0; i < 5; ++i)
		for (int j = 0; j < 4; ++j)
			digest[size_t(4 * i + j)] = char(state[i] >> (24 - 8 * j));
	reset();
	return digest;
}

std::string sha1Digest(std::string_view data) {
	Sha1 h;
	h.update(data);
	return h.final();
}

std::string hmacSha1Raw(std::string_view key, std::string_view data) {
	std::string k(key);
	if (k.size() > 64) k = sha1Digest(k);
	k.resize(64, '\0');
	std::string inner(64, '\0'), outer(64, '\0');
	for (size_t i = 0; i < 64; ++i) {
		inner[i] = char(k[i] ^ 0x36);
		outer[i] = char(k[i] ^ 0x5c);
	}
	Sha1 h;
	h.update(inner);
	h.update(data);
	const std::string innerDigest = h.final();
	h.update(outer);
	h.update(innerDigest);
	return h.final();
}

std::string sha256Hex(std::string_view data) {
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
	return toLowerHex(digest, len);
}

std::string hmacSha256Raw(std::string_view key, std::string_view data) {
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
	     digest, &len);
	return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
	const std::string raw = hmacSha256Raw(key, data);
	return toLowerHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}
