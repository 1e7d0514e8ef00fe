// Snapshot manifests: the JSON file under "snapshots/" that closes a snapshot by naming its range
// files, its version span, its size and optionally each file's key range. The codec is our own so
// that every key byte survives: a byte outside printable ASCII is written "\u00XX" and read back as
// that one byte (general JSON libraries turn such escapes into UTF-8).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qvnclient/container/BackupContainerFileSystem.h"
#include "flow/memory/KeyValueRef.h"
#include "qvnclient/types/KeyRange.h"

// A parsed JSON value, as much of the format as manifests use.
struct ManifestJson {
	enum class Kind { Null, Bool, Integer, Number, String, Array, Object };
	Kind kind = Kind::Null;
	bool boolean = false;
	int64_t integer = 0;
	double number = 0;
	std::string text;
	std::vector<ManifestJson> elements;
	std::map<std::string, ManifestJson> members;

	// Parses `json`; on malformed input the value keeps what was parsed before the fault.
	static ManifestJson parse(const std::string& json);
	const ManifestJson* member(const std::string& name) const;
};

// The JSON string literal of raw bytes, quotes included.
std::string manifestString(const std::string& bytes);

// The manifest text: compact, members in byte order. Fails with restore_unknown_file_type when a
// name is not a range file's; the version span comes from the names.
struct ManifestText {
	std::string json;
	Version beginVersion;
	Version endVersion;
};
ManifestText encodeManifest(const std::vector<std::string>& fileNames,
                            const std::vector<std::pair<std::string, std::string>>& beginEndKeys, int64_t totalBytes,
                            bool includeKeyRanges);

using KeyRangesByFile = std::map<std::string, KeyRange>;

// Entry i of beginEndKeys is the key range of the range file named by entry i of fileNames.
Future<Void> writeKeyspaceSnapshotFile(Reference<BackupContainerFileSystem> container,
                                       std::vector<std::string> fileNames,
                                       std::vector<std::pair<Key, Key>> beginEndKeys, int64_t totalBytes,
                                       bool includeKeyRanges);

// The manifest's range files as the container lists them, in manifest order, and its key ranges.
Future<std::pair<std::vector<RangeFile>, KeyRangesByFile>>
readKeyspaceSnapshot(Reference<BackupContainerFileSystem> container, KeyspaceSnapshotFile snapshot);
