// Block encryption speed against a named baseline in one run: encrypt then decrypt one buffer
// with the block cipher (both header forms, HMAC-SHA256 and AES-CMAC tokens, a new encryptor and
// decryptor per buffer) against raw EVP AES-256-CTR plus the same MAC over the same buffer (a
// cipher and MAC context per buffer). Goals, as time ratios: at most 1.11x at 1 MiB (0.9x the
// bytes per second) and at most 1.67x at 4 KiB (0.6x).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "RatioReporter.h"
#include "qvnclient/crypto/BlobCipher.h"

namespace {

struct Keys {
	Reference<BlobCipherKey> text;
	Reference<BlobCipherKey> header;
	uint8_t iv[16];
	Keys() {
		std::vector<uint8_t> a(32, 7), b(32, 9);
		text = makeReference<BlobCipherKey>(1, 1, a.data(), 32, Sha256KCV().computeKCV(a.data(), 32), 11,
		                                    ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER);
		header = makeReference<BlobCipherKey>(ENCRYPT_HEADER_DOMAIN_ID, 2, b.data(), 32,
		                                      Sha256KCV().computeKCV(b.data(), 32), 12, ENCRYPT_CIPHER_NEVER,
		                                      ENCRYPT_CIPHER_NEVER);
		std::memset(iv, 3, sizeof(iv));
	}
};
const Keys& keys() {
	static const Keys k;
	return k;
}

std::vector<uint8_t> buffer(size_t n) {
	std::vector<uint8_t> data(n);
	for (size_t i = 0; i < n; ++i)
		data[i] = uint8_t(i * 31);
	return data;
}

template <class Header>
void BM_BlobCipher(benchmark::State& state, EncryptAuthTokenAlgo algo) {
	const Keys& k = keys();
	const std::vector<uint8_t> data = buffer(size_t(state.range(0)));
	for (auto _ : state) {
		Arena arena;
		Header header;
		EncryptBlobCipherAes265Ctr enc(k.text, k.header, k.iv, 16, ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE, algo,
		                               BlobCipherMetrics::TEST);
		DecryptBlobCipherAes256Ctr dec(k.text, k.header, k.iv, BlobCipherMetrics::TEST);
		if constexpr (std::is_same_v<Header, BlobCipherEncryptHeader>) {
			Reference<BlobCipherBuffer> ct = enc.encrypt(data.data(), int(data.size()), &header, arena);
			Reference<BlobCipherBuffer> pt = dec.decrypt(ct->begin(), ct->getLogicalSize(), header, arena);
			benchmark::DoNotOptimize(pt->begin());
		} else {
			StringRef ct = enc.encrypt(data.data(), int(data.size()), &header, arena);
			StringRef pt = dec.decrypt(ct.begin(), ct.size(), header, arena);
			benchmark::DoNotOptimize(pt.begin());
		}
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

size_t mac(EncryptAuthTokenAlgo algo, const uint8_t* key, const uint8_t* data, size_t n, uint8_t* out) {
	EVP_MAC* m = EVP_MAC_fetch(nullptr, algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA ? "HMAC" : "CMAC", nullptr);
	EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(m);
	OSSL_PARAM params[] = {algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA
	                           ? OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0)
	                           : OSSL_PARAM_construct_utf8_string("cipher", const_cast<char*>("AES-256-CBC"), 0),
	                       OSSL_PARAM_construct_end()};
	size_t written = 0;
	EVP_MAC_init(ctx, key, 32, params);
	EVP_MAC_update(ctx, data, n);
	EVP_MAC_final(ctx, out, &written, 32);
	EVP_MAC_CTX_free(ctx);
	EVP_MAC_free(m);
	return written;
}

void ctr(bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t n, uint8_t* out) {
	EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
	int written = 0;
	EVP_CipherInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, iv, encrypt ? 1 : 0);
	EVP_CipherUpdate(ctx, out, &written, in, int(n));
	EVP_CIPHER_CTX_free(ctx);
}

void BM_RawEvp(benchmark::State& state, EncryptAuthTokenAlgo algo) {
	const Keys& k = keys();
	const std::vector<uint8_t> data = buffer(size_t(state.range(0)));
	std::vector<uint8_t> ct(data.size() + 16), pt(data.size() + 16);
	for (auto _ : state) {
		uint8_t token[32], check[32];
		ctr(true, k.text->rawCipher(), k.iv, data.data(), data.size(), ct.data());
		mac(algo, k.header->rawCipher(), ct.data(), data.size(), token);
		size_t n = mac(algo, k.header->rawCipher(), ct.data(), data.size(), check);
		if (std::memcmp(token, check, n) == 0) ctr(false, k.text->rawCipher(), k.iv, ct.data(), data.size(), pt.data());
		benchmark::DoNotOptimize(pt.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_FixedHmac(benchmark::State& s) {
	BM_BlobCipher<BlobCipherEncryptHeader>(s, ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA);
}
void BM_FixedCmac(benchmark::State& s) {
	BM_BlobCipher<BlobCipherEncryptHeader>(s, ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC);
}
void BM_ConfigurableHmac(benchmark::State& s) {
	BM_BlobCipher<BlobCipherEncryptHeaderRef>(s, ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA);
}
void BM_ConfigurableCmac(benchmark::State& s) {
	BM_BlobCipher<BlobCipherEncryptHeaderRef>(s, ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC);
}
void BM_RawHmac(benchmark::State& s) {
	BM_RawEvp(s, ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA);
}
void BM_RawCmac(benchmark::State& s) {
	BM_RawEvp(s, ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC);
}

BENCHMARK(BM_FixedHmac)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_FixedCmac)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ConfigurableHmac)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ConfigurableCmac)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_RawHmac)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_RawCmac)->Arg(4096)->Arg(1 << 20);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"fixed HMAC 1 MiB", "BM_FixedHmac/1048576", "BM_RawHmac/1048576", 1.11},
	                         {"fixed CMAC 1 MiB", "BM_FixedCmac/1048576", "BM_RawCmac/1048576", 1.11},
	                         {"configurable HMAC 1 MiB", "BM_ConfigurableHmac/1048576", "BM_RawHmac/1048576", 1.11},
	                         {"configurable CMAC 1 MiB", "BM_ConfigurableCmac/1048576", "BM_RawCmac/1048576", 1.11},
	                         {"fixed HMAC 4 KiB", "BM_FixedHmac/4096", "BM_RawHmac/4096", 1.67},
	                         {"fixed CMAC 4 KiB", "BM_FixedCmac/4096", "BM_RawCmac/4096", 1.67},
	                         {"configurable HMAC 4 KiB", "BM_ConfigurableHmac/4096", "BM_RawHmac/4096", 1.67},
	                         {"configurable CMAC 4 KiB", "BM_ConfigurableCmac/4096", "BM_RawCmac/4096", 1.67},
	                     });
}
