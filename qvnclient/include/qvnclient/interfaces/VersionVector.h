// VersionVector: the latest commit version known for each log tag, with the highest version known
// as a whole. A GRV proxy sends changes of its vector inside read-version replies; the client
// merges them into its cached copy. In messages it is one byte string that stores versions as
// differences from the smallest one, in the narrowest widths the content allows.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <boost/container/flat_map.hpp>

#include "flow/serialize/ObjectSerializerTraits.h"
#include "flow/util/Optional.h"
#include "qvnclient/types/Tag.h"
#include "qvnclient/types/Version.h"

class VersionVector {
public:
	using Entries = boost::container::flat_map<Tag, Version>;
	// No entry may carry it: the encoder's mark for "no locality yet".
	static constexpr int8_t reservedLocality = -99;

	VersionVector() = default;
	explicit VersionVector(Version maxVersion) : maxVersion(maxVersion) {}

	// Inserts or overwrites; a tag of the reserved locality is refused with internal_error.
	void setVersion(const Tag& tag, Version version);
	Optional<Version> getVersion(const Tag& tag) const;
	void clear();

	const Entries& entries() const { return versions; }
	bool empty() const { return versions.empty(); }
	size_t size() const { return versions.size(); }
	Version getMaxVersion() const { return maxVersion; }
	void setMaxVersion(Version version) { maxVersion = version; }

	// The client's cache of storage-server versions: each tag valid and above the reserved
	// locality, each version above the vector's maximum, which it then becomes.
	bool hasTag(const Tag& tag) const;
	Version versionOf(const Tag& tag) const;
	void setTagVersion(const Tag& tag, Version version);
	// Sets the tags passing the locality filter (the reserved locality lets every tag pass).
	void setTagsVersion(const std::set<Tag>& tags, Version version, int8_t localityFilter = reservedLocality);
	// "[{locality:id,version}... maxversion: N]".
	std::string toString() const;

	// Size of the byte string; cached until the next change.
	uint32_t getEncodedSize() const;
	// Writes exactly getEncodedSize() bytes.
	void encode(uint8_t* out) const;
	// Decodes untrusted bytes; any short, overrunning or malformed string fails with
	// internal_error.
	static VersionVector decode(const uint8_t* data, uint32_t length);

	bool operator==(const VersionVector& other) const {
		return maxVersion == other.maxVersion && versions == other.versions;
	}

private:
	uint32_t computeEncodedSize() const;

	Entries versions;
	Version maxVersion = invalidVersion;
	mutable uint32_t encodedSize = 0;
};

template <>
struct BytesTraits<VersionVector> {
	static constexpr bool sharesEmpty = false;
	static uint32_t size(const VersionVector& v) { return v.getEncodedSize(); }
	static void write(uint8_t* out, const VersionVector& v) { v.encode(out); }
	template <class Context>
	static void read(VersionVector& v, const uint8_t* bytes, uint32_t n, Context&) {
		v = VersionVector::decode(bytes, n);
	}
};
