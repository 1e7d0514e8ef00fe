// The records a commit proxy writes for the commits that carry an idempotency id: one per commit
// version and high byte of the batch index, keyed "\xff\x02/idmp/" + big-endian version + that
// byte, valued with the protocol version, the time and (length, id, low byte) per commit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flow/memory/StringRef.h"
#include "qvnclient/types/Version.h"

namespace testcluster {

std::string idempotencyRecordKey(Version version, uint8_t highByte);

class IdempotencyRecordBuilder {
public:
	void add(StringRef id, uint16_t batchIndex);
	// The records of `version`, in key order; `time` is the writer's clock in seconds.
	std::vector<std::pair<std::string, std::string>> build(Version version, int64_t time) const;

private:
	std::map<uint8_t, std::string> entries; // by high byte: the entries in order added
};

} // namespace testcluster
