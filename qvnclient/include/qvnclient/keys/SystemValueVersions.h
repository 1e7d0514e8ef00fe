// The fixed protocol versions system values are written with. Each value family writes one of
// them so that servers and clients of every release read the same bytes; readers choose the
// layout from the stored version.
#pragma once

#include "flow/util/ProtocolVersion.h"

// Log ranges, the maintenance zone, the log-system value and shard-map entries by UID.
inline constexpr ProtocolVersion systemValueBaseVersion{0x0E7A00B062010001ULL};
// Shard-map entries by tag and storage-cache entries.
inline constexpr ProtocolVersion systemValueTagVersion{0x0E7A00B063010000ULL};
// Blob restore status and arguments.
inline constexpr ProtocolVersion systemValueBlobVersion{0x0E7A00B071010000ULL};
// Shard-map entries that carry shard ids.
inline constexpr ProtocolVersion systemValueShardIdVersion{0x0E7A00B072000000ULL};
