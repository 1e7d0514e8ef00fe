// Packer: the MessagePack writer of actor-lineage samples. Values of any type are packed by
// their exact dynamic type through a process-wide table; a report list holds one map per lineage.
// Also the collector message: a one-entry map from a wait state's name to its report list.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <msgpack.hpp>

#include "flow/util/NonCopyable.h"

using LineageReport = std::map<std::string_view, std::any>;

class Packer : NonCopyable {
public:
	Packer();

	// A type without a table entry is traced "PackerTypeNotFound" and packed as nil, so the
	// record stays well-formed.
	void packAny(const std::any& value);
	void packSampleList(const std::vector<LineageReport>& reports);
	// The bytes, which the caller frees with free(), and their length.
	std::pair<char*, uint32_t> release();

	msgpack::packer<msgpack::sbuffer>& raw() { return packer; }
	msgpack::sbuffer& rawBuffer() { return buffer; }

private:
	msgpack::sbuffer buffer;
	msgpack::packer<msgpack::sbuffer> packer;
};

// "Disk", "Network" and "Running" for 0, 1 and 2; "" for anything else.
enum class LineageWaitState : uint32_t { Disk = 0, Network = 1, Running = 2 };
std::string_view waitStateName(LineageWaitState state);

// 0x81, the state's name as str, then the stored report list unchanged.
std::vector<uint8_t> collectorMessage(LineageWaitState state, const uint8_t* reportList, uint32_t length);
