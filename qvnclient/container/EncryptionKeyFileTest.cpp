// Key files against the process-wide key: short, long, missing and conflicting files, the test
// key writer, and whole-file writes. The process key cannot change once loaded, so the test works
// with whatever key the process already holds.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "support/ScratchDirectory.h"
#include "flow/tls/StreamCipher.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/container/EncryptionKeyFile.h"
#include "support/MemoryBackupContainer.h"

namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
	std::ofstream(path, std::ios::binary) << bytes;
}

std::string currentKey() {
	StreamCipherKey* key = StreamCipherKey::getGlobalCipherKey();
	return std::string(reinterpret_cast<const char*>(key->data()), size_t(key->size()));
}

int errorOf(const Future<Void>& f) {
	return f.isError() ? f.getError().code() : 0;
}

} // namespace

TEST_CASE("/qvnclient/container/encryptionKeyFile") {
	ScratchDirectory dir;
	{
		TraceEventCapture capture;
		Future<Void> missing = readEncryptionKey(dir / "missing");
		co_await ready(missing);
		ASSERT(missing.isError());
		auto events = capture.eventsOfType("FailedToOpenEncryptionKeyFile");
		ASSERT(events.size() == 1 && TraceEventCapture::field(events[0], "FileName") == dir / "missing");
	}
	const std::string before = currentKey();
	{
		TraceEventCapture capture;
		writeBytes(dir / "short", std::string(31, 'k'));
		Future<Void> shortFile = readEncryptionKey(dir / "short");
		co_await ready(shortFile);
		ASSERT_EQ(errorOf(shortFile), error_code_invalid_encryption_key_file);
		auto events = capture.eventsOfType("InvalidEncryptionKeyFileSize");
		ASSERT(events.size() == 1 && TraceEventCapture::field(events[0], "ActualSize") == "31");
		ASSERT_EQ(TraceEventCapture::field(events[0], "ExpectedSize"), "32");
		// Nothing of a short file reaches the key.
		ASSERT(currentKey() == before);
	}

	// A long file loads its first 32 bytes (or matches the key the process already holds).
	std::string key(32, '\0');
	if (StreamCipherKey::isGlobalKeyLoaded())
		key = currentKey();
	else
		deterministicRandom()->fillBytes(reinterpret_cast<uint8_t*>(key.data()), 32);
	writeBytes(dir / "long", key + "12345678");
	co_await readEncryptionKey(dir / "long");
	ASSERT(StreamCipherKey::isGlobalKeyLoaded() && currentKey() == key);

	// Another key in the same process is refused and changes nothing.
	std::string other = key;
	other[0] = char(other[0] ^ 1);
	writeBytes(dir / "other", other);
	Future<Void> conflicting = readEncryptionKey(dir / "other");
	co_await ready(conflicting);
	ASSERT_EQ(errorOf(conflicting), error_code_invalid_encryption_key_file);
	ASSERT(currentKey() == key);

	co_await createTestEncryptionKeyFile(dir / "test.key");
	std::ifstream written(dir / "test.key", std::ios::binary | std::ios::ate);
	ASSERT_EQ(int64_t(written.tellg()), 32);

	auto c = makeReference<MemoryBackupContainer>();
	co_await writeEntireFileFallback(c, "whole", "");
	ASSERT(c->files.count("whole") && c->files["whole"].empty());
	co_return Void();
}
