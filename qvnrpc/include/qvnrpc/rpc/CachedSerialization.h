// CachedSerialization<T>: a reply value together with its message bytes, so that a value sent to
// many requesters is serialized once: the first send builds the bytes, later sends (and sends of
// copies made afterwards) copy them unchanged. On the wire it is T itself, under T's identifier.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "flow/actor/ErrorOr.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/VersionOptions.h"
#include "qvnrpc/rpc/SerializeSource.h"

template <class T>
class CachedSerialization {
public:
	// `cacheKind` when `cachedBytes` hold the message form of `value`.
	static constexpr int32_t cached = 2;

	CachedSerialization() = default;
	explicit CachedSerialization(T value) : value(std::move(value)) {}

	const T& read() const { return value; }
	// Changing the value drops the cache.
	T& mutate() {
		cacheKind = 0;
		cachedBytes = Standalone<StringRef>();
		return value;
	}
	bool isCached() const { return cacheKind == cached; }

	// The message form of a reply holding the value: ErrorOr<EnsureTable<T>> under its
	// identifier, unversioned, exactly as it travels. Built on first use; logically a read, so it
	// is const, but it must not run on a value shared between threads.
	Standalone<StringRef> cachedObjectForm() const {
		if (cacheKind != cached) {
			ObjectWriter writer{ _PresetVersion(currentProtocolVersion()) };
			writer.serialize(ErrorOr<EnsureTable<T>>(EnsureTable<T>(value)));
			cachedBytes = writer.toStringRef();
			cacheKind = cached;
		}
		return cachedBytes;
	}

	// The value's own table; a value read from the wire has no cache.
	template <class Ar>
	void serialize(Ar& ar) {
		callSerialize(ar, value);
		if constexpr (Ar::isDeserializing) {
			cacheKind = 0;
			cachedBytes = Standalone<StringRef>();
		}
	}

private:
	T value;
	mutable int32_t cacheKind = 0;
	mutable Standalone<StringRef> cachedBytes;
};

template <class T>
struct FileIdentifierFor<CachedSerialization<T>> : SameFileIdentifier<T> {};

// A reply of a cached value copies the cached bytes as the whole message, in the writer's one
// allocation; an error reply is written as the plain type's would be.
template <class T>
struct MessageWriter<ErrorOr<EnsureTable<CachedSerialization<T>>>> {
	static void write(ObjectWriter& writer, const ErrorOr<EnsureTable<CachedSerialization<T>>>& reply) {
		if (reply.isError()) {
			writer.serialize(file_identifier_v<ErrorOr<EnsureTable<T>>>, ErrorOr<EnsureTable<T>>(reply.getError()));
			return;
		}
		const Standalone<StringRef> bytes = reply.get().asUnderlyingType().cachedObjectForm();
		uint8_t* out = writer.allocateBuffer(size_t(bytes.size()));
		std::memcpy(out, bytes.begin(), size_t(bytes.size()));
	}
};
