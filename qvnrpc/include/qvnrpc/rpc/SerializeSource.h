// ISerializeSource: what the transport is handed to send. It writes one message in object form
// into a writer the transport prepares, either over the peer's outgoing buffers or over an arena
// for delivery inside the process.
#pragma once

#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/ObjectSerializer.h"

class ISerializeSource {
public:
	virtual void serializeObjectWriter(ObjectWriter& writer) const = 0;

protected:
	~ISerializeSource() = default;
};

// How a message of type T is written into a prepared writer. A type whose bytes are kept ready
// (CachedSerialization) specializes it to copy them instead.
template <class T>
struct MessageWriter {
	static void write(ObjectWriter& writer, const T& value) { writer.serialize(value); }
};

// Writes `value` under its type's file identifier; `value` must outlive the send call.
template <HasFileIdentifier T>
class SerializeSource final : public ISerializeSource {
public:
	explicit SerializeSource(const T& value) : value(value) {}
	void serializeObjectWriter(ObjectWriter& writer) const override { MessageWriter<T>::write(writer, value); }
	const T* valuePointer() const { return &value; }

private:
	const T& value;
};
