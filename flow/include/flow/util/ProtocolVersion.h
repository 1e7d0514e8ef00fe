// ProtocolVersion: the 64-bit version that tags every wire message and versioned stored value.
// Bits 16-59 order releases and decide compatibility, bits 0-15 are patch bits, bit 60 marks the
// object form, bits 61-63 are unused flags. Comparisons look at the plain version only.
#pragma once

#include <compare>
#include <cstdint>

class ProtocolVersion {
public:
	static constexpr uint64_t plainVersionMask = 0x0FFFFFFFFFFFFFFFULL;
	static constexpr uint64_t compatibleMask = 0x0FFFFFFFFFFF0000ULL;
	static constexpr uint64_t objectFormFlag = 0x1000000000000000ULL;
	// A plain version must be above this to be valid.
	static constexpr uint64_t oldestInvalidVersion = 0x0E7A00A200060000ULL;

	constexpr ProtocolVersion() = default;
	constexpr explicit ProtocolVersion(uint64_t version) : version_(version) {}

	constexpr uint64_t version() const { return version_; }
	constexpr uint64_t plainVersion() const { return version_ & plainVersionMask; }
	constexpr bool isValid() const { return plainVersion() > oldestInvalidVersion; }
	constexpr bool isCompatibleWith(ProtocolVersion other) const {
		return (version_ & compatibleMask) == (other.version_ & compatibleMask);
	}

	constexpr bool hasObjectFormFlag() const { return version_ & objectFormFlag; }
	constexpr ProtocolVersion withObjectFormFlag() const { return ProtocolVersion(version_ | objectFormFlag); }
	constexpr ProtocolVersion withoutObjectFormFlag() const { return ProtocolVersion(version_ & ~objectFormFlag); }

	// Feature tests: the newer form applies from the threshold on.
	constexpr bool hasShardEncodeLocationMetaData() const { return atLeast(0x0E7A00B072000000ULL); }

	constexpr bool operator==(const ProtocolVersion& other) const { return plainVersion() == other.plainVersion(); }
	constexpr auto operator<=>(const ProtocolVersion& other) const { return plainVersion() <=> other.plainVersion(); }

private:
	constexpr bool atLeast(uint64_t threshold) const { return plainVersion() >= threshold; }

	uint64_t version_ = 0;
};

// The version this build writes and offers to peers.
inline constexpr ProtocolVersion currentProtocolVersionValue{0x0E7A00B073000000ULL};
// The next release's version, for tests of version handling.
inline constexpr ProtocolVersion futureProtocolVersionValue{0x0E7A00B074000000ULL};

// The process's version: fixed at the first call; a later change is an assertion failure.
ProtocolVersion currentProtocolVersion();
// Makes currentProtocolVersion() return the future version; effective only before its first call.
void enableFutureProtocolVersion();
