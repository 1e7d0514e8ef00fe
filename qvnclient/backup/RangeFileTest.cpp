// Range files: the writer's bytes against hand-assembled files, round trips over several block
// sizes, and the block decoder on damaged blocks.
#include "qvnclient/backup/RangeFile.h"

#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/serialize/ObjectSerializer.h"
#include "support/FakeKeyProxy.h"
#include "support/HexBytes.h"
#include "support/ScriptedFile.h"
#include "support/StringBackupFile.h"
#include "support/TestTransport.h"

namespace {

std::string unhex(std::string_view hex) {
	const std::vector<uint8_t> bytes = hexBytes(hex);
	return std::string(bytes.begin(), bytes.end());
}

std::string str(const std::string& s) {
	const uint32_t n = uint32_t(s.size());
	return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + s;
}

const std::string v1001("\xe9\x03\x00\x00", 4);

struct Written {
	std::string bytes;
	int error = 0;
};

// Runs writeKey(begin), writeKV per pair, writeKey(end), finish; stops at the first error.
Future<Void> writeFile(int blockSize, std::string begin, std::vector<std::pair<std::string, std::string>> pairs,
                       std::string end, Written* out) {
	Reference<StringBackupFile> file = makeReference<StringBackupFile>();
	fileBackup::RangeFileWriter writer(file, blockSize);
	ErrorOr<Void> r = co_await errorOr(writer.writeKey(Key(StringRef(begin))));
	for (size_t i = 0; i < pairs.size() && !r.isError(); ++i)
		r = co_await errorOr(writer.writeKV(Key(StringRef(pairs[i].first)), Value(StringRef(pairs[i].second))));
	if (!r.isError()) r = co_await errorOr(writer.writeKey(Key(StringRef(end))));
	if (!r.isError()) r = co_await errorOr(writer.finish());
	out->bytes = file->bytes;
	out->error = r.isError() ? r.getError().code() : 0;
	co_return Void();
}

struct Decoded {
	std::vector<std::pair<std::string, std::string>> pairs;
	int error = 0;
};

Decoded decodeBlock(const std::string& block) {
	Decoded d;
	Standalone<StringRef> copy = Standalone<StringRef>(StringRef(block));
	BlockReader reader(copy, restore_corrupted_data);
	try {
		Standalone<VectorRef<KeyValueRef>> kvs = fileBackup::decodeRangeFileBlockData(copy, &reader);
		for (const KeyValueRef& kv : kvs)
			d.pairs.emplace_back(kv.key.toString(), kv.value.toString());
	} catch (Error& e) {
		d.error = e.code();
	}
	return d;
}

} // namespace

TEST_CASE("/backup/rangeFile/writerBytes") {
	struct Case {
		const char* name;
		int blockSize;
		std::string begin;
		std::vector<std::pair<std::string, std::string>> pairs;
		std::string end;
		std::string expected;
		int error;
	};
	const std::vector<std::pair<std::string, std::string>> abcde = {{"b", "1"}, {"c", "2"}, {"d", "3"}, {"e", "4"}};
	const Case cases[] = {
	    {"two blocks of 40", 40, "a", abcde, "f",
	     unhex("e90300000000000161000000016200000001310000000163000000013200000001640000000133ffe9030000000000016400"
	           "000001640000000133000000016500000001340000000166"),
	     0},
	    {"empty begin key", 40, "", {}, "", v1001 + str("") + str(""), 0},
	    // The head (24 bytes) leaves 24: a pair of exactly 24 stays, one of 25 opens the next block.
	    {"exact fill",
	     48,
	     "aaaaaa",
	     {{"b", "1"}, {"k", std::string(15, 'v')}},
	     "",
	     v1001 + str("aaaaaa") + str("b") + str("1") + str("k") + str(std::string(15, 'v')) + v1001 + str("k") +
	         str("k") + str(std::string(15, 'v')) + str(""),
	     0},
	    {"one byte more",
	     48,
	     "aaaaaa",
	     {{"b", "1"}, {"k", std::string(16, 'v')}},
	     "",
	     v1001 + str("aaaaaa") + str("b") + str("1") + std::string(24, '\xff') + v1001 + str("b") + str("b") +
	         str("1") + str("k") + str(std::string(16, 'v')) + str(""),
	     0},
	    // The repeated pair leaves no room for the next one: refused after the padding and head.
	    {"block too small",
	     30,
	     "a",
	     {{"k", "12345"}, {"m", "123456"}},
	     "z",
	     v1001 + str("a") + str("k") + str("12345") + std::string(7, '\xff') + v1001 + str("k") + str("k") +
	         str("12345"),
	     error_code_backup_bad_block_size},
	};
	for (const Case& c : cases) {
		Written w;
		co_await writeFile(c.blockSize, c.begin, c.pairs, c.end, &w);
		if (w.bytes != c.expected || w.error != c.error) {
			printf("case %s: error %d\n", c.name, w.error);
			ASSERT(false);
		}
	}
	// A writer that is finished without calls leaves an empty file.
	Reference<StringBackupFile> file = makeReference<StringBackupFile>();
	fileBackup::RangeFileWriter writer(file, 40);
	co_await writer.finish();
	ASSERT_EQ(file->bytes.size(), size_t(0));
	co_return Void();
}

TEST_CASE("/backup/rangeFile/padding") {
	const Standalone<StringRef> five = makePadding(5);
	const Standalone<StringRef> three = makePadding(3);
	ASSERT(five == StringRef(std::string(5, '\xff')));
	ASSERT(three == StringRef(std::string(3, '\xff')));
	ASSERT_EQ(makePadding(0).size(), 0);
	// A larger request replaces the buffer; earlier results keep their bytes.
	const Standalone<StringRef> large = makePadding(4096);
	ASSERT(five == StringRef(std::string(5, '\xff')));
	ASSERT_EQ(large.size(), 4096);
	co_return Void();
}

TEST_CASE("/backup/rangeFile/roundTrip") {
	for (int blockSize : {64, 100, 333, 1000, 4096}) {
		for (int round = 0; round < 20; ++round) {
			std::vector<std::pair<std::string, std::string>> pairs;
			const int count = deterministicRandom()->uniformInt(0, 40);
			for (int i = 0; i < count; ++i) {
				std::string key = "k" + std::to_string(1000 + i);
				pairs.emplace_back(key,
				                   std::string(size_t(deterministicRandom()->uniformInt(0, 8)), char('a' + i % 26)));
			}
			Written w;
			co_await writeFile(blockSize, "a", pairs, "z", &w);
			ASSERT_EQ(w.error, 0);
			// Every block but the last is full; each pair is data of exactly one block.
			std::vector<std::pair<std::string, std::string>> data;
			std::string firstBegin, lastEnd;
			for (size_t offset = 0; offset < w.bytes.size(); offset += size_t(blockSize)) {
				const std::string block = w.bytes.substr(offset, size_t(blockSize));
				ASSERT(block.size() == size_t(blockSize) || offset + block.size() == w.bytes.size());
				const Decoded d = decodeBlock(block);
				ASSERT_EQ(d.error, 0);
				ASSERT(d.pairs.size() >= 2);
				if (offset == 0) firstBegin = d.pairs.front().first;
				lastEnd = d.pairs.back().first;
				data.insert(data.end(), d.pairs.begin() + 1, d.pairs.end() - 1);
			}
			ASSERT(firstBegin == "a" && lastEnd == "z");
			ASSERT(data == pairs);
		}
	}
	co_return Void();
}

TEST_CASE("/backup/rangeFile/decodeDamage") {
	const std::string beginOnly = v1001 + str("B");
	const std::string good = beginOnly + str("K") + str("V");
	struct Case {
		const char* name;
		std::string block;
		int error;
		std::vector<std::pair<std::string, std::string>> pairs;
	};
	const Case cases[] = {
	    {"empty", "", error_code_end_of_stream, {}},
	    {"three bytes", v1001.substr(0, 3), error_code_restore_corrupted_data, {}},
	    {"version 1003", unhex("eb030000") + str("B") + str("E"), error_code_restore_unsupported_file_version, {}},
	    {"version only", v1001, error_code_end_of_stream, {}},
	    {"begin key then padding", beginOnly + std::string(8, '\xff'), error_code_restore_corrupted_data, {}},
	    {"begin key alone", beginOnly, error_code_end_of_stream, {}},
	    {"pair at the end", good, 0, {{"B", ""}, {"K", "V"}}},
	    {"pair, end key, padding", good + str("E") + std::string(5, '\xff'), 0, {{"B", ""}, {"K", "V"}, {"E", ""}}},
	    {"bad padding byte",
	     good + std::string(3, '\xff') + "x" + std::string(2, '\xff'),
	     error_code_restore_corrupted_data_padding,
	     {}},
	    {"length past the end", beginOnly + unhex("00000009") + "K", error_code_restore_corrupted_data, {}},
	    {"empty key and value at the end", beginOnly + str("") + str(""), 0, {{"B", ""}, {"", ""}}},
	};
	for (const Case& c : cases) {
		const Decoded d = decodeBlock(c.block);
		if (d.error != c.error || d.pairs != c.pairs) {
			printf("case %s: error %d\n", c.name, d.error);
			ASSERT(false);
		}
	}
	// Every truncation of a good block fails or yields a prefix of its pairs; a flipped byte of a key
	// or value changes only that byte.
	const std::string full = good + str("KK") + str("VV") + str("E");
	const Decoded whole = decodeBlock(full);
	ASSERT_EQ(whole.error, 0);
	for (size_t n = 0; n < full.size(); ++n) {
		const Decoded d = decodeBlock(full.substr(0, n));
		if (d.error == 0) {
			ASSERT(d.pairs.size() <= whole.pairs.size());
			for (size_t i = 0; i + 1 < d.pairs.size(); ++i)
				ASSERT(d.pairs[i] == whole.pairs[i]);
		}
	}
	std::string flipped = full;
	flipped[good.size() + 4] = 'X'; // the first byte of "KK"
	const Decoded d = decodeBlock(flipped);
	ASSERT_EQ(d.error, 0);
	ASSERT(d.pairs[2].first == "XK" && d.pairs[2].second == "VV");
	co_return Void();
}

TEST_CASE("/backup/rangeFile/decodeFromFile") {
	auto info = makeReference<AsyncVar<fakekp::TestClientDBInfo>>();
	const std::string block = v1001 + str("B") + str("K") + str("V") + std::string(3, '\xff');
	const std::string file = block + v1001 + str("K") + str("K") + str("V") + str("E");
	Reference<IAsyncFile> f = makeReference<ScriptedFile>("range,1,uid,22", file);
	Standalone<VectorRef<KeyValueRef>> second = co_await fileBackup::decodeRangeFileBlock(f, 22, 24, false, info);
	ASSERT_EQ(second.size(), 3);
	ASSERT(second[1].key == "K"_sr && second[1].value == "V"_sr && second[2].key == "E"_sr);

	// A short read is restore_bad_read and traces nothing.
	{
		TraceEventCapture capture;
		ErrorOr<Standalone<VectorRef<KeyValueRef>>> r =
		    co_await errorOr(fileBackup::decodeRangeFileBlock(f, 22, 25, false, info));
		ASSERT(r.isError() && r.getError().code() == error_code_restore_bad_read);
		ASSERT(capture.eventsOfType("FileRestoreDecodeRangeFileBlockFailed").empty());
	}
	// A plain block under encryption at rest is refused.
	ErrorOr<Standalone<VectorRef<KeyValueRef>>> plain =
	    co_await errorOr(fileBackup::decodeRangeFileBlock(f, 0, 22, true, info));
	ASSERT(plain.isError() && plain.getError().code() == error_code_internal_error);
	// A damaged block is traced with its place.
	Reference<IAsyncFile> bad = makeReference<ScriptedFile>("range,1,uid,16", unhex("eb030000") + str("B"));
	TraceEventCapture capture;
	ErrorOr<Standalone<VectorRef<KeyValueRef>>> r =
	    co_await errorOr(fileBackup::decodeRangeFileBlock(bad, 0, 9, false, info));
	ASSERT(r.isError() && r.getError().code() == error_code_restore_unsupported_file_version);
	const auto events = capture.eventsOfType("FileRestoreDecodeRangeFileBlockFailed");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT(TraceEventCapture::field(events[0], "Filename") == "range,1,uid,16");
	ASSERT(TraceEventCapture::field(events[0], "ErrorRelativeOffset") == "4");
	ASSERT(TraceEventCapture::field(events[0], "BlockLen") == "9");
	co_return Void();
}

namespace {

std::string le32(int32_t v) {
	const uint32_t u = uint32_t(v);
	return std::string{char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
}

// An encrypted block of `text` under `key`, with the configurable or the fixed header (no token).
std::string encryptedBlock(const std::string& text, Reference<BlobCipherKey> key, bool configurable) {
	const Standalone<StringRef> optionBytes = fileBackup::rangeFileBlockOptionsBytes(configurable);
	uint8_t iv[16] = {};
	iv[3] = 7;
	EncryptBlobCipherAes265Ctr cipher(key, {}, iv, 16, ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE, BlobCipherMetrics::TEST);
	Arena arena;
	std::string header, ciphertext;
	const uint8_t* plain = reinterpret_cast<const uint8_t*>(text.data());
	if (configurable) {
		BlobCipherEncryptHeaderRef ref;
		ciphertext = cipher.encrypt(plain, int(text.size()), &ref, arena).toString();
		header = BlobCipherEncryptHeaderRef::serialize(ref).toString();
	} else {
		BlobCipherEncryptHeader fixed;
		ciphertext = cipher.encrypt(plain, int(text.size()), &fixed, arena)->toStringRef().toString();
		header = BlobCipherEncryptHeader::serialize(fixed).toString();
	}
	return le32(1002) + str(optionBytes.toString()) + le32(int32_t(header.size())) + header + ciphertext;
}

} // namespace

TEST_CASE("/backup/rangeFile/decodeEncrypted") {
	ensureTestTransport();
	auto info = makeReference<AsyncVar<fakekp::TestClientDBInfo>>();
	auto proxy = makeReference<FakeKeyProxy>();
	const int64_t domain = 750001;
	proxy->seed(domain, 3, 1);
	proxy->replaceIn(*info);
	const FakeKeyProxy::BaseKey* base = proxy->find(domain, 3);
	Reference<BlobCipherKey> key =
	    makeReference<BlobCipherKey>(domain, 3, base->bytes.begin(), base->bytes.size(), base->kcv, 4343,
	                                 ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER);
	Reference<BlobCipherKey> unknown = makeReference<BlobCipherKey>(
	    domain, 98, base->bytes.begin(), base->bytes.size(), base->kcv, 78, ENCRYPT_CIPHER_NEVER, ENCRYPT_CIPHER_NEVER);
	const std::string text = str("B") + str("K") + str("V") + str("E") + std::string(4, '\xff');

	for (bool configurable : {true, false}) {
		const std::string block = encryptedBlock(text, key, configurable);
		// The options carry their protocol version first.
		ASSERT(block.substr(8, 8) == unhex("00000072B0007A0E"));
		Reference<IAsyncFile> f = makeReference<ScriptedFile>("range,1,uid,4096", block);
		Standalone<VectorRef<KeyValueRef>> kvs =
		    co_await fileBackup::decodeRangeFileBlock(f, 0, int(block.size()), true, info);
		ASSERT_EQ(kvs.size(), 3);
		ASSERT(kvs[0].key == "B"_sr && kvs[1].key == "K"_sr && kvs[1].value == "V"_sr && kvs[2].key == "E"_sr);
	}
	// A header shorter than its form, for either form, is corrupted data, not a read past it.
	for (bool configurable : {true, false}) {
		std::string block = encryptedBlock(text, key, configurable);
		const uint32_t optionsLength = readBigEndian<uint32_t>(reinterpret_cast<const uint8_t*>(block.data()) + 4);
		const size_t headerSizeAt = 8 + optionsLength;
		const int32_t headerSize = int32_t(uint8_t(block[headerSizeAt]));
		block.replace(headerSizeAt, 4, le32(headerSize - 20));
		block.resize(headerSizeAt + 4 + size_t(headerSize - 20));
		Reference<IAsyncFile> f = makeReference<ScriptedFile>("range,1,uid,4096", block);
		ErrorOr<Standalone<VectorRef<KeyValueRef>>> r =
		    co_await errorOr(fileBackup::decodeRangeFileBlock(f, 0, int(block.size()), true, info));
		ASSERT(r.isError() && r.getError().code() == error_code_restore_corrupted_data);
	}
	// Keys the cluster does not have: the distinct error, traced with the block's domain.
	const std::string block = encryptedBlock(text, unknown, true);
	Reference<IAsyncFile> f = makeReference<ScriptedFile>("range,1,uid,4096", block);
	TraceEventCapture capture;
	ErrorOr<Standalone<VectorRef<KeyValueRef>>> r =
	    co_await errorOr(fileBackup::decodeRangeFileBlock(f, 0, int(block.size()), true, info));
	ASSERT(r.isError() && (r.getError().code() == error_code_encrypt_key_not_found ||
	                       r.getError().code() == error_code_encrypt_keys_fetch_failed));
	const auto events = capture.eventsOfType("SnapshotRestoreEncryptKeyFetchFailed");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT(TraceEventCapture::field(events[0], "TenantId") == std::to_string(domain));
	co_return Void();
}
