// Range-file writing and block decoding.
#include "qvnclient/backup/RangeFile.h"

#include <cstring>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/trace/Trace.h"
#include "flow/util/ProtocolVersion.h"

Standalone<StringRef> makePadding(int size) {
	// Released at process exit; replaced, never shrunk, so earlier results keep their memory.
	static Standalone<StringRef> buffer;
	if (size < 0 || size >= INT32_MAX) throw internal_error();
	if (buffer.size() < size) {
		Arena arena(size_t(size) + 1);
		uint8_t* bytes = new (arena) uint8_t[size];
		std::memset(bytes, 0xFF, size_t(size));
		buffer = Standalone<StringRef>(StringRef(bytes, size), arena);
	}
	return Standalone<StringRef>(buffer.substr(0, size), buffer.arena());
}

namespace fileBackup {

namespace {

bool simulated() {
	return g_network != nullptr && g_network->isSimulated();
}

} // namespace

RangeFileWriter::RangeFileWriter(Reference<IBackupFile> file, int blockSize)
    : file(std::move(file)), blockSize(blockSize) {}

Future<Void> RangeFileWriter::newBlock(RangeFileWriter* self, int bytesNeeded, bool stop) {
	const int32_t bytesLeft = int32_t(self->blockEnd - self->file->size());
	if (bytesLeft > 0) {
		Standalone<StringRef> padding = makePadding(bytesLeft);
		co_await self->file->append(padding.begin(), bytesLeft);
	}
	if (stop) {
		if (!simulated()) throw internal_error();
		co_return Void();
	}
	self->blockEnd += self->blockSize;
	const uint8_t version[4] = {uint8_t(self->fileVersion), uint8_t(self->fileVersion >> 8),
	                            uint8_t(self->fileVersion >> 16), uint8_t(self->fileVersion >> 24)};
	co_await self->file->append(version, 4);
	if (self->blockEnd > self->blockSize) {
		co_await self->file->appendStringRefWithLen(self->lastKey);
		co_await self->file->appendStringRefWithLen(self->lastKey);
		co_await self->file->appendStringRefWithLen(self->lastValue);
	}
	if (self->file->size() + bytesNeeded > self->blockEnd) throw backup_bad_block_size();
	co_return Void();
}

Future<Void> RangeFileWriter::writeKVImpl(RangeFileWriter* self, Key key, Value value) {
	const int64_t toWrite = int64_t(key.size()) + value.size() + 8;
	if (self->file->size() + toWrite > self->blockEnd) co_await newBlock(self, int(toWrite), false);
	co_await self->file->appendStringRefWithLen(key);
	co_await self->file->appendStringRefWithLen(value);
	self->lastKey = key;
	self->lastValue = value;
	co_return Void();
}

Future<Void> RangeFileWriter::writeKeyImpl(RangeFileWriter* self, Key key) {
	const int64_t toWrite = int64_t(key.size()) + 4;
	if (self->file->size() + toWrite > self->blockEnd) co_await newBlock(self, int(toWrite), false);
	co_await self->file->appendStringRefWithLen(key);
	co_return Void();
}

Future<Void> RangeFileWriter::writeKV(Key key, Value value) {
	return writeKVImpl(this, std::move(key), std::move(value));
}

Future<Void> RangeFileWriter::writeKey(Key key) {
	return writeKeyImpl(this, std::move(key));
}

Future<Void> RangeFileWriter::padCurrentBlock(bool stop) {
	if (!simulated()) return internal_error();
	if (file->size() == 0) return Void();
	return newBlock(this, 0, stop);
}

Future<Void> RangeFileWriter::finish() {
	return Void();
}

namespace {

bool atBlockEnd(const BlockReader& reader) {
	return reader.eof() || reader.peekByte() == 0xFF;
}

} // namespace

void decodeKVPairs(BlockReader* reader, VectorRef<KeyValueRef>* results, Arena& arena) {
	results->push_back(arena, KeyValueRef(reader->consumeString(), StringRef()));
	for (;;) {
		// A block holds at least one key after its begin key: no end test before this read.
		const StringRef key = reader->consumeString();
		if (atBlockEnd(*reader)) {
			results->push_back(arena, KeyValueRef(key, StringRef()));
			break;
		}
		const StringRef value = reader->consumeString();
		results->push_back(arena, KeyValueRef(key, value));
		if (atBlockEnd(*reader)) break;
	}
	while (!reader->eof()) {
		if (reader->peekByte() != 0xFF) throw restore_corrupted_data_padding();
		reader->consume(1);
	}
}

int32_t readRangeFileBlockVersion(BlockReader* reader, bool encryptionAtRest) {
	const int32_t version = reader->consumeInt32LE();
	if (encryptionAtRest && version != BACKUP_AGENT_ENCRYPTED_SNAPSHOT_FILE_VERSION) {
		TraceEvent(SevError, "AssertionFailed")
		    .detail(
		        "Condition",
		        "!encryptMode.isEncryptionEnabled() || file_version == BACKUP_AGENT_ENCRYPTED_SNAPSHOT_FILE_VERSION");
		throw internal_error();
	}
	if (version != BACKUP_AGENT_SNAPSHOT_FILE_VERSION && version != BACKUP_AGENT_ENCRYPTED_SNAPSHOT_FILE_VERSION)
		throw restore_unsupported_file_version();
	return version;
}

Standalone<StringRef> rangeFileBlockOptionsBytes(bool configurableEncryption) {
	RangeFileBlockOptions options;
	options.configurableEncryption = configurableEncryption;
	const Standalone<StringRef> object =
	    ObjectWriter::toValue(options, PresetVersion(ProtocolVersion(ENCRYPT_HEADER_PROTOCOL_VERSION)));
	Arena arena(size_t(object.size()) + 8);
	uint8_t* bytes = new (arena) uint8_t[object.size() + 8];
	const uint64_t version = ENCRYPT_HEADER_PROTOCOL_VERSION;
	std::memcpy(bytes, &version, 8);
	std::memcpy(bytes + 8, object.begin(), size_t(object.size()));
	return Standalone<StringRef>(StringRef(bytes, object.size() + 8), arena);
}

EncryptedBlockHead readEncryptedBlockHead(BlockReader* reader) {
	EncryptedBlockHead head;
	const StringRef options = reader->consumeString();
	if (options.size() < 8) throw restore_corrupted_data();
	uint64_t version = 0;
	std::memcpy(&version, options.begin(), 8);
	const ProtocolVersion protocol = ProtocolVersion(version).withoutObjectFormFlag();
	if (!protocol.isValid() || protocol > currentProtocolVersion()) throw incompatible_protocol_version();
	try {
		head.configurableEncryption =
		    ObjectReader::fromStringRef<RangeFileBlockOptions>(options.substr(8), PresetVersion(protocol))
		        .configurableEncryption;
	} catch (Error& e) {
		if (e.code() == error_code_serialization_failed) throw restore_corrupted_data();
		throw;
	}
	const int32_t headerSize = reader->consumeInt32LE();
	if (headerSize < 0) throw restore_corrupted_data();
	head.header = reader->consumeBytes(uint32_t(headerSize));
	// The header's own reader must never run past the bytes the block gives it.
	try {
		if (head.configurableEncryption) {
			head.domainId = BlobCipherEncryptHeaderRef::deserialize(head.header.begin(), head.header.size(),
			                                                        ENCRYPT_HEADER_PROTOCOL_VERSION)
			                    .getTextDomainId();
		} else {
			if (head.header.size() < BlobCipherEncryptHeader::SIZE) throw restore_corrupted_data();
			head.domainId = BlobCipherEncryptHeader::fromBytes(head.header.begin(), head.header.size())
			                    .cipherTextDetails.encryptDomainId;
		}
	} catch (Error& e) {
		if (e.code() == error_code_serialization_failed) throw restore_corrupted_data();
		throw;
	}
	const int rest = reader->remaining();
	head.ciphertext = StringRef(reader->consume(rest), rest);
	return head;
}

Future<Standalone<StringRef>> readRangeFileBlock(Reference<IAsyncFile> file, int64_t offset, int len) {
	if (len < 0 || len >= INT32_MAX) throw internal_error();
	Arena arena(size_t(len) + 1);
	uint8_t* data = new (arena) uint8_t[len > 0 ? len : 1];
	Standalone<StringRef> block(StringRef(data, len), arena);
	const int bytesRead = co_await uncancellable(holdWhile(block, file->read(data, len, offset)));
	if (bytesRead != len) throw restore_bad_read();
	co_return block;
}

void reportRangeFileBlockFailure(const Error& e, const std::string& fileName, int64_t offset, int len,
                                 int64_t relativeOffset, int64_t blockDomainId) {
	if (e.code() == error_code_encrypt_key_not_found || e.code() == error_code_encrypt_keys_fetch_failed) {
		TraceEvent(SevWarnAlways, "SnapshotRestoreEncryptKeyFetchFailed").detail("TenantId", blockDomainId);
	}
	TraceEvent(SevWarn, "FileRestoreDecodeRangeFileBlockFailed")
	    .error(e)
	    .detail("Filename", fileName)
	    .detail("BlockOffset", offset)
	    .detail("BlockLen", len)
	    .detail("ErrorRelativeOffset", relativeOffset)
	    .detail("ErrorAbsoluteOffset", relativeOffset + offset);
}

Standalone<VectorRef<KeyValueRef>> decodeRangeFileBlockData(Standalone<StringRef> block, BlockReader* reader,
                                                            bool encryptionAtRest) {
	Standalone<VectorRef<KeyValueRef>> results(VectorRef<KeyValueRef>(), block.arena());
	if (readRangeFileBlockVersion(reader, encryptionAtRest) != BACKUP_AGENT_SNAPSHOT_FILE_VERSION)
		throw restore_unsupported_file_version();
	decodeKVPairs(reader, &results, results.arena());
	return results;
}

} // namespace fileBackup
