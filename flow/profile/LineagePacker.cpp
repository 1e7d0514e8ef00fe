// The type table behind Packer::packAny and the layouts of report lists and collector messages.
#include "flow/profile/LineagePacker.h"

#include <bit>
#include <functional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "flow/util/LazySingleton.h"
#include "flow/trace/Trace.h"
#include "flow/util/UID.h"

namespace {

constexpr size_t initialCapacity = 8192;

void packText(Packer& packer, std::string_view text) {
	packer.raw().pack_str(uint32_t(text.size()));
	packer.raw().pack_str_body(text.data(), uint32_t(text.size()));
}

// Always float 32 / float 64: msgpack-c would write a whole number as an integer.
template <class Float, class Bits>
void packFloat(Packer& packer, uint8_t typeCode, Float value) {
	char bytes[1 + sizeof(Bits)];
	bytes[0] = char(typeCode);
	Bits bits = std::bit_cast<Bits>(value);
	for (size_t i = 0; i < sizeof(Bits); ++i)
		bytes[1 + i] = char(bits >> (8 * (sizeof(Bits) - 1 - i)));
	packer.rawBuffer().write(bytes, sizeof(bytes));
}

template <class List>
void packList(Packer& packer, const List& list) {
	packer.raw().pack_array(uint32_t(list.size()));
	for (const auto& element : list) {
		if constexpr (std::is_same_v<typename List::value_type, std::any>)
			packer.packAny(element);
		else
			packText(packer, element);
	}
}

template <class Map>
void packMap(Packer& packer, const Map& map) {
	packer.raw().pack_map(uint32_t(map.size()));
	for (const auto& [key, value] : map) {
		packText(packer, key);
		packer.packAny(value);
	}
}

using PackFunction = std::function<void(const std::any&, Packer&)>;

template <class T, class Write>
std::pair<std::type_index, PackFunction> entry(Write write) {
	return {std::type_index(typeid(T)),
	        [write](const std::any& value, Packer& packer) { write(packer, std::any_cast<const T&>(value)); }};
}

struct PackerTypeTable {
	std::unordered_map<std::type_index, PackFunction> functions;

	PackerTypeTable() {
		for (auto&& [type, function] : {
		         entry<int64_t>([](Packer&p, int64_t v) { p.raw().pack_int64(v); }),
		         entry<uint64_t>([](Packer&p, uint64_t v) { p.raw().pack_uint64(v); }),
		         entry<bool>([](Packer&p, bool v) { v ? p.raw().pack_true() : p.raw().pack_false(); }),
		         entry<float>([](Packer&p, float v) { packFloat<float, uint32_t>(p, 0xca, v); }),
		         entry<double>([](Packer&p, double v) { packFloat<double, uint64_t>(p, 0xcb, v); }),
		         entry<std::string>([](Packer&p, const std::string&v) { packText(p, v); }),
		         entry<std::string_view>([](Packer&p, std::string_view v) { packText(p, v); }),
		         entry<std::vector<std::any>>([](Packer&p, const std::vector<std::any>&v) { packList(p, v); }),
		         entry<std::vector<std::string>>([](Packer&p, const std::vector<std::string>&v) { packList(p, v); }),
		         entry<std::vector<std::string_view>>(
		             [](Packer&p, const std::vector<std::string_view>&v) { packList(p, v); }),
		         entry<std::map<std::string, std::any>>(
		             [](Packer&p, const std::map<std::string, std::any>&v) { packMap(p, v); }),
		         entry<LineageReport>([](Packer&p, const LineageReport&v) { packMap(p, v); }),
		         // A transaction's identifier: its 32 hexadecimal digits.
		         entry<UID>([](Packer&p, const UID&v) { packText(p, v.toString()); }),
		     })
			functions.emplace(type, function);
	}
};

} // namespace

Packer::Packer() : buffer(initialCapacity), packer(buffer) {}

void Packer::packAny(const std::any& value) {
	const auto& functions = LazySingleton<PackerTypeTable>::instance().functions;
	auto found = functions.find(std::type_index(value.type()));
	if (found != functions.end()) {
		found->second(value, *this);
		return;
	}
	TraceEvent(SevError, "PackerTypeNotFound").detail("Type", value.type().name());
	packer.pack_nil();
}

void Packer::packSampleList(const std::vector<LineageReport>& reports) {
	packer.pack_array(uint32_t(reports.size()));
	for (const LineageReport& report : reports)
		packMap(*this, report);
}

std::pair<char*, uint32_t> Packer::release() {
	uint32_t length = uint32_t(buffer.size());
	return {buffer.release(), length};
}

std::string_view waitStateName(LineageWaitState state) {
	switch (state) {
	case LineageWaitState::Disk:
		return "Disk";
	case LineageWaitState::Network:
		return "Network";
	case LineageWaitState::Running:
		return "Running";
	}
	return "";
}

std::vector<uint8_t> collectorMessage(LineageWaitState state, const uint8_t* reportList, uint32_t length) {
	std::string_view name = waitStateName(state);
	std::vector<uint8_t> message;
	message.reserve(3 + name.size() + length);
	message.push_back(0x81);
	if (name.size() < 32) {
		message.push_back(uint8_t(0xa0 | name.size()));
	} else {
		message.push_back(0xd9);
		message.push_back(uint8_t(name.size()));
	}
	message.insert(message.end(), name.begin(), name.end());
	message.insert(message.end(), reportList, reportList + length);
	return message;
}
