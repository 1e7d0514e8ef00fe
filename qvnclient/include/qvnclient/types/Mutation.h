// MutationRef: one write of a transaction, a type code and two parameters (key and value, or the
// ends of a cleared range), with the optional checksum fields that later layers fill.
#pragma once

#include <cstdint>
#include <string>

#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Optional.h"
#include "flow/serialize/Serializer.h"
#include "qvnclient/crypto/BlobCipherMetrics.h"
#include "qvnclient/types/Key.h"

struct TextAndHeaderCipherKeys;

// code, name; the numbers are part of the wire and log formats.
#define QVN_MUTATION_TYPES(X)                                                                                          \
	X(0, SetValue)                                                                                                     \
	X(1, ClearRange)                                                                                                   \
	X(2, AddValue)                                                                                                     \
	X(3, DebugKeyRange)                                                                                                \
	X(4, DebugKey)                                                                                                     \
	X(5, NoOp)                                                                                                         \
	X(6, And)                                                                                                          \
	X(7, Or)                                                                                                           \
	X(8, Xor)                                                                                                          \
	X(9, AppendIfFits)                                                                                                 \
	X(10, AvailableForReuse)                                                                                           \
	X(11, Reserved_For_LogProtocolMessage)                                                                             \
	X(12, Max)                                                                                                         \
	X(13, Min)                                                                                                         \
	X(14, SetVersionstampedKey)                                                                                        \
	X(15, SetVersionstampedValue)                                                                                      \
	X(16, ByteMin)                                                                                                     \
	X(17, ByteMax)                                                                                                     \
	X(18, MinV2)                                                                                                       \
	X(19, AndV2)                                                                                                       \
	X(20, CompareAndClear)                                                                                             \
	X(21, Reserved_For_SpanContextMessage)                                                                             \
	X(22, Reserved_For_OTELSpanContextMessage)                                                                         \
	X(23, Encrypted)

struct MutationRef {
	static constexpr FileIdentifier file_identifier = 4970193;

	enum Type : uint8_t {
#define QVN_MUTATION_ENUM(code, name) name = code,
		QVN_MUTATION_TYPES(QVN_MUTATION_ENUM)
#undef QVN_MUTATION_ENUM
		    MAX_ATOMIC_OP
	};
	// Flags carried in the type byte on the wire.
	static constexpr uint8_t ChecksumFlag = 0x80;
	static constexpr uint8_t AccumulativeChecksumIndexFlag = 0x40;

	uint8_t type = MAX_ATOMIC_OP;
	StringRef param1;
	StringRef param2;
	Optional<uint32_t> checksum;
	Optional<uint16_t> accumulativeChecksumIndex;
	bool corrupted = false;

	MutationRef() = default;
	MutationRef(Type type, StringRef param1, StringRef param2) : type(type), param1(param1), param2(param2) {}
	MutationRef(Arena& arena, const MutationRef& copyFrom)
	    : type(copyFrom.type),
	      param1(arena, copyFrom.param1),
	      param2(arena, copyFrom.param2),
	      checksum(copyFrom.checksum),
	      accumulativeChecksumIndex(copyFrom.accumulativeChecksumIndex),
	      corrupted(copyFrom.corrupted) {}

	int expectedSize() const {
		return param1.size() + param2.size();
	}
	int totalSize() const {
		return int(sizeof(MutationRef)) + expectedSize();
	}

	// The CRC-32C of the type byte (flags cleared) and both parameters.
	uint32_t calculateChecksum() const;
	// Sets the checksum; a type already flagged, or a different existing checksum, is traced as
	// "MutationRefUnexpectedError" and marks the mutation corrupted.
	void populateChecksum();
	// With the checksum flag set, param2 must end with the checksum (and the index when flagged).
	bool checkParam2Layout();
	// Move the trailing index, then the trailing checksum, out of param2 into their fields.
	void offloadAccumulativeChecksumIndex();
	void offloadChecksum();
	// False for a corrupted mutation or a checksum mismatch; true without a checksum.
	bool validateChecksum() const;

	// An Encrypted mutation: param1 holds the encryption header, param2 the ciphertext of the
	// inner mutation in its binary form. The header's form is the one ENABLE_CONFIGURABLE_ENCRYPTION
	// selects; a param1 too short for it fails with restore_corrupted_data.
	bool isEncrypted() const {
		return type == Encrypted;
	}
	// The encryption domain of the text key named in the header.
	int64_t cipherTextDomainId() const;
	// The inner mutation, decrypted into `arena` after the header's checks (errors of the
	// decryption pass on), read with the checks of a stored mutation.
	MutationRef decryptMutation(const TextAndHeaderCipherKeys& keys, Arena& arena,
	                            BlobCipherMetrics::UsageType usageType) const;

	// The name of a type code up to 23 (flags masked off), else "Unset".
	static const char* typeName(uint8_t type);
	// "%s%scode: %s param1: %s param2: %s", prefixed by the checksum and index when set.
	std::string toString() const;

	bool operator==(const MutationRef& other) const {
		return type == other.type && param1 == other.param1 && param2 == other.param2;
	}

	// Reading takes the checksum and index out of param2, restores a single-key clear and checks
	// the checksum; what fails is traced and marks the mutation corrupted, never throws. A
	// single-key clear travels as its end and an empty second parameter. This writer never uses
	// the checksum form.
	template <class Ar>
	void serialize(Ar& ar) {
		if constexpr (Ar::isDeserializing) {
			serializer(ar, type, param1, param2);
			afterRead();
		} else if (type == ClearRange && isSingleKeyClear()) {
			StringRef end = param2, none;
			serializer(ar, type, end, none);
		} else {
			serializer(ar, type, param1, param2);
		}
	}

	// The types whose first parameter is one key (the others clear a range or carry no key).
	static constexpr bool isSingleKeyType(uint8_t type) {
		switch (type) {
		case SetValue:
		case AddValue:
		case And:
		case Or:
		case Xor:
		case AppendIfFits:
		case Max:
		case Min:
		case SetVersionstampedKey:
		case SetVersionstampedValue:
		case ByteMin:
		case ByteMax:
		case MinV2:
		case AndV2:
		case CompareAndClear:
			return true;
		default:
			return false;
		}
	}

private:
	// param2 is param1 followed by one zero byte.
	bool isSingleKeyClear() const {
		return param2.size() == param1.size() + 1 && param2[param2.size() - 1] == 0 &&
		       param2.substr(0, param1.size()) == param1;
	}
	void afterRead();
};

using Mutation = Standalone<MutationRef>;

template <>
struct Traceable<MutationRef> {
	static constexpr bool value = true;
	static std::string toString(const MutationRef& m) { return m.toString(); }
};
