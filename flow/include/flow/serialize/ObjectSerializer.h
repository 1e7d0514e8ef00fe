// ObjectWriter and ObjectReader: every network message and every object-form stored value goes
// through them. The writer lays values out in one allocation (ObjectSaver.h); the reader checks
// the file identifier and reads in place (ObjectLoader.h), so strings and arrays it returns point
// into the message, whose arena they share.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "flow/memory/Arena.h"
#include "flow/actor/Assert.h"
#include "flow/util/NonCopyable.h"
#include "flow/serialize/ObjectLoader.h"
#include "flow/serialize/ObjectSaver.h"
#include "flow/util/Optional.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/util/VersionOptions.h"

// Bytes 4-7 of a message.
inline FileIdentifier read_file_identifier(const uint8_t* message) {
	FileIdentifier id;
	std::memcpy(&id, message + 4, sizeof(id));
	return id;
}

// Prints a message in hexadecimal, 8 bytes a line, each line led by its position: a debugging aid.
void flatBufferDumpBuffer(const uint8_t* bytes, int length);

// Counts the writer's allocations: a message takes exactly one.
struct ObjectWriterAllocations {
	int count = 0;
	int getNumAllocations() const { return count; }
};

class ObjectWriter : NonCopyable {
public:
	// Memory for a message of `size` bytes, from the sender's own buffers.
	using AllocatorFunc = uint8_t* (*)(size_t size, void* context);
	// Kept for the sender; no operation here calls it.
	using ReleaseFunc = void (*)(void* context);

	explicit ObjectWriter(_Unversioned) {}
	// The version (with the object-form flag) is written as an 8-byte prefix.
	explicit ObjectWriter(_IncludeVersion v) : includeVersion(true), mProtocolVersion(v.version) {
		ASSERT(mProtocolVersion.isValid());
	}
	explicit ObjectWriter(_PresetVersion v) : mProtocolVersion(v.version) {}
	ObjectWriter(AllocatorFunc allocatorFunc, ReleaseFunc release, void* context, ProtocolVersion version)
	    : mProtocolVersion(version), allocatorFunc(allocatorFunc), release(release), context(context) {
		ASSERT(mProtocolVersion.isValid());
	}

	// Writes the items as one message with a root table of one member per item.
	template <class Item, class... Items>
	void serialize(FileIdentifier fileIdentifier, const Item& item, const Items&... items) {
		ASSERT(data == nullptr);
		ObjectWriterAllocations memoryHelper;
		const MembersRoot<const Item, const Items...> root{std::tie(item, items...)};
		saveMessage(
		    [&](int32_t size) {
			    ++memoryHelper.count;
			    return allocateBuffer(size_t(size));
		    },
		    root, fileIdentifier, mProtocolVersion);
		ASSERT(memoryHelper.getNumAllocations() == 1);
	}
	template <HasFileIdentifier Item>
	void serialize(const Item& item) {
		serialize(file_identifier_v<Item>, item);
	}

	// The writer's one allocation: the message plus the version prefix when it is included.
	uint8_t* allocateBuffer(size_t messageSize) {
		const size_t total = messageSize + (includeVersion ? sizeof(uint64_t) : 0);
		if (allocatorFunc) {
			data = allocatorFunc(total, context);
		} else {
			UNSTOPPABLE_ASSERT(total < size_t(std::numeric_limits<int>::max()));
			data = static_cast<uint8_t*>(arena.allocateAligned(int(total), 8));
		}
		size = int32_t(total);
		if (!includeVersion) return data;
		const uint64_t prefix = mProtocolVersion.withObjectFormFlag().version();
		std::memcpy(data, &prefix, sizeof(prefix));
		return data + sizeof(prefix);
	}

	// The written bytes (version prefix included), sharing the writer's arena.
	Standalone<StringRef> toStringRef() const {
		ASSERT(!allocatorFunc);
		return Standalone<StringRef>(StringRef(data, size), arena);
	}

	// One value under its type's identifier, with the version option's prefix (if any).
	template <HasFileIdentifier T, class VersionOptions>
	static Standalone<StringRef> toValue(const T& value, VersionOptions versionOptions) {
		ObjectWriter writer(versionOptions);
		writer.serialize(value);
		return writer.toStringRef();
	}

	ProtocolVersion protocolVersion() const { return mProtocolVersion; }
	const uint8_t* getData() const { return data; }
	int getLength() const { return size; }

private:
	bool includeVersion = false;
	ProtocolVersion mProtocolVersion;
	Arena arena;
	AllocatorFunc allocatorFunc = nullptr;
	ReleaseFunc release = nullptr;
	void* context = nullptr;
	uint8_t* data = nullptr;
	int32_t size = 0;
};

class ObjectReader : NonCopyable {
public:
	// Over bytes the caller owns: they are copied once into the reader's own arena, so nothing
	// read points into memory that no arena keeps alive.
	template <class VersionOptions>
	ObjectReader(const uint8_t* bytes, int length, VersionOptions versionOptions) {
		const StringRef message = applyVersionOptions(bytes, length, versionOptions);
		auto* copy = static_cast<uint8_t*>(arena_.allocateAligned(message.size(), 8));
		if (message.size()) std::memcpy(copy, message.begin(), message.size());
		data = copy;
		this->length = uint32_t(message.size());
	}
	// Over a message that `arena` keeps alive: read in place, and what is read shares the arena.
	template <class VersionOptions>
	ObjectReader(const uint8_t* bytes, int length, Arena arena, VersionOptions versionOptions) : arena_(arena) {
		const StringRef message = applyVersionOptions(bytes, length, versionOptions);
		data = message.begin();
		this->length = uint32_t(message.size());
	}

	// Reads the items of the message, in order, after checking its identifier.
	template <class... Items>
	void deserialize(FileIdentifier fileIdentifier, Items&... items) {
		checkFileIdentifier(fileIdentifier);
		ObjectLoadContext context(data, length, arena_, version);
		loadMembers(context, items...);
	}
	template <HasFileIdentifier Item>
	void deserialize(Item& item) {
		deserialize(file_identifier_v<Item>, item);
	}
	// Also makes `arena` share the reader's, for values that point into the message.
	template <class Item>
	void deserialize(FileIdentifier fileIdentifier, Item& item, Arena& arena) {
		deserialize(fileIdentifier, item);
		arena = arena_;
	}

	// A mismatch is traced as "MismatchedFileIdentifier" and fails as an internal error.
	void checkFileIdentifier(FileIdentifier expected);

	// One value of type T from bytes, read under T's identifier. T must own what it refers to
	// (plain values, or a Standalone, which shares the reader's arena).
	template <HasFileIdentifier T, class VersionOptions>
	static T fromStringRef(StringRef bytes, VersionOptions versionOptions) {
		T value;
		ObjectReader reader(bytes.begin(), bytes.size(), versionOptions);
		reader.deserialize(value);
		return value;
	}
	template <HasFileIdentifier T, class VersionOptions>
	static T fromStringRef(const Standalone<StringRef>& bytes, VersionOptions versionOptions) {
		T value;
		ObjectReader reader(bytes.begin(), bytes.size(), bytes.arena(), versionOptions);
		reader.deserialize(value);
		return value;
	}

	Arena& arena() { return arena_; }
	const Optional<ProtocolVersion>& protocolVersion() const { return version; }

private:
	// The message part of the bytes: after the version header with _IncludeVersion.
	StringRef applyVersionOptions(const uint8_t* bytes, int length, _IncludeVersion);
	StringRef applyVersionOptions(const uint8_t* bytes, int length, _Unversioned);
	StringRef applyVersionOptions(const uint8_t* bytes, int length, _PresetVersion preset);
	StringRef applyVersionOptions(const uint8_t* bytes, int length, ProtocolVersion known);

	Optional<ProtocolVersion> version;
	const uint8_t* data = nullptr;
	uint32_t length = 0;
	Arena arena_;
};
