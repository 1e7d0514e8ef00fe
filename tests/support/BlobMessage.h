// BlobMessage: a message of any number of bytes, for the transport's framing tests and benchmark.
#pragma once

#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/memory/StringRef.h"

struct BlobMessage {
	static constexpr FileIdentifier file_identifier = 0x5A5A01;
	StringRef bytes;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, bytes);
	}
};
