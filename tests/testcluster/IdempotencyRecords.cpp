// Idempotency records in the layout clients search after commit_unknown_result.
#include "IdempotencyRecords.h"

#include "flow/util/ProtocolVersion.h"

namespace testcluster {

namespace {

void appendLittleEndian(std::string& out, uint64_t value) {
	for (int i = 0; i < 8; ++i) out.push_back(char(value >> (8 * i)));
}

} // namespace

std::string idempotencyRecordKey(Version version, uint8_t highByte) {
	std::string key("\xff\x02/idmp/", 8);
	for (int i = 7; i >= 0; --i) key.push_back(char(uint64_t(version) >> (8 * i)));
	key.push_back(char(highByte));
	return key;
}

void IdempotencyRecordBuilder::add(StringRef id, uint16_t batchIndex) {
	std::string& out = entries[uint8_t(batchIndex >> 8)];
	out.push_back(char(id.size()));
	out.append(reinterpret_cast<const char*>(id.begin()), size_t(id.size()));
	out.push_back(char(batchIndex & 0xff));
}

std::vector<std::pair<std::string, std::string>> IdempotencyRecordBuilder::build(Version version, int64_t time) const {
	std::vector<std::pair<std::string, std::string>> records;
	for (const auto& [highByte, list] : entries) {
		std::string value;
		appendLittleEndian(value, currentProtocolVersion().version());
		appendLittleEndian(value, uint64_t(time));
		value += list;
		records.emplace_back(idempotencyRecordKey(version, highByte), std::move(value));
	}
	return records;
}

} // namespace testcluster
