// Mutation-log files: block decoding and its damage, the log key and value forms, and the filter.
#include "qvnclient/backup/LogFile.h"

#include <functional>
#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/util/BigEndian.h"
#include "qvnclient/backup/BackupLogKeys.h"
#include "support/HexBytes.h"
#include "support/ScriptedFile.h"

namespace {

std::string unhex(std::string_view hex) {
	const std::vector<uint8_t> bytes = hexBytes(hex);
	return std::string(bytes.begin(), bytes.end());
}

std::string be32(uint32_t n) {
	return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

std::string le(uint64_t v, int n) {
	std::string s;
	for (int i = 0; i < n; ++i)
		s += char(uint8_t(v >> (8 * i)));
	return s;
}

const std::string v2001 = le(2001, 4);

std::string pair(const std::string& k, const std::string& v) {
	return be32(uint32_t(k.size())) + k + be32(uint32_t(v.size())) + v;
}

std::string logKey(Version v, int32_t part) {
	uint8_t bytes[13];
	bytes[0] = mutationLogHashOfVersion(v);
	writeBigEndian(bytes + 1, uint64_t(v));
	writeBigEndian(bytes + 9, uint32_t(part));
	return std::string(reinterpret_cast<const char*>(bytes), 13);
}

std::string record(uint32_t type, const std::string& p1, const std::string& p2) {
	return le(type, 4) + le(uint32_t(p1.size()), 4) + le(uint32_t(p2.size()), 4) + p1 + p2;
}

std::string logValue(const std::string& body, uint64_t protocol = 0x0E7A00A200090002ULL) {
	return le(protocol, 8) + le(uint32_t(body.size()), 4) + body;
}

int errorOf(const std::function<void()>& f) {
	try {
		f();
	} catch (Error& e) {
		return e.code();
	}
	return 0;
}

} // namespace

TEST_CASE("/backup/logFile/blocks") {
	struct Case {
		const char* name;
		std::string block;
		int error;
		size_t pairs;
	};
	const std::string one = v2001 + pair("key", "value");
	const Case cases[] = {
	    {"empty", "", error_code_end_of_stream, 0},
	    {"three bytes", v2001.substr(0, 3), error_code_restore_corrupted_data, 0},
	    {"version only", v2001, 0, 0},
	    {"version and padding", v2001 + std::string(6, '\xff'), 0, 0},
	    {"one pair", one, 0, 1},
	    {"one pair and padding", one + std::string(3, '\xff'), 0, 1},
	    {"key without value", v2001 + be32(3) + "key", error_code_end_of_stream, 0},
	    {"value past the end", v2001 + be32(3) + "key" + be32(9) + "val", error_code_restore_corrupted_data, 0},
	    {"version 2002", le(2002, 4) + pair("k", "v"), error_code_restore_unsupported_file_version, 0},
	    {"bad padding", one + "\xff\xfe", error_code_restore_corrupted_data_padding, 0},
	};
	for (const Case& c : cases) {
		size_t n = 0;
		const int error =
		    errorOf([&] { n = size_t(decodeLogFileBlockData(Standalone<StringRef>(StringRef(c.block))).size()); });
		if (error != c.error || n != c.pairs) {
			printf("case %s: error %d\n", c.name, error);
			ASSERT(false);
		}
	}
	// Through the file: a damaged block is traced with its place; a short read is not traced.
	Reference<IAsyncFile> file = makeReference<ScriptedFile>("log,1,2,uid,8", one + le(2002, 4) + pair("k", "v"));
	Standalone<VectorRef<KeyValueRef>> first =
	    co_await fileBackup::decodeMutationLogFileBlock(file, 0, int(one.size()));
	ASSERT(first.size() == 1 && first[0].key == "key"_sr && first[0].value == "value"_sr);
	{
		TraceEventCapture capture;
		ErrorOr<Standalone<VectorRef<KeyValueRef>>> r =
		    co_await errorOr(fileBackup::decodeMutationLogFileBlock(file, int64_t(one.size()), 14));
		ASSERT(r.isError() && r.getError().code() == error_code_restore_unsupported_file_version);
		const auto events = capture.eventsOfType("FileRestoreCorruptLogFileBlock");
		ASSERT_EQ(events.size(), size_t(1));
		ASSERT(TraceEventCapture::field(events[0], "Filename") == "log,1,2,uid,8");
		ASSERT(TraceEventCapture::field(events[0], "BlockOffset") == std::to_string(one.size()));
	}
	TraceEventCapture capture;
	ErrorOr<Standalone<VectorRef<KeyValueRef>>> r =
	    co_await errorOr(fileBackup::decodeMutationLogFileBlock(file, 0, 100));
	ASSERT(r.isError() && r.getError().code() == error_code_restore_bad_read);
	ASSERT(capture.eventsOfType("FileRestoreCorruptLogFileBlock").empty());
	co_return Void();
}

TEST_CASE("/backup/logFile/keysAndValues") {
	// The hash is of version / LOG_RANGE_BLOCK_SIZE (here 1), not of version - 1.
	const std::string golden = unhex("9B000000000016E36000000002");
	ASSERT(logKey(1500000, 2) == golden);
	const auto [version, part] = decodeLogKey(StringRef(golden));
	ASSERT(version == 1500000 && part == 2);
	std::string wrongHash = golden;
	wrongHash[0] = char(0x9C);
	for (const std::string& bad : {golden.substr(0, 12), golden + "x", wrongHash})
		ASSERT_EQ(errorOf([&] { decodeLogKey(StringRef(bad)); }), error_code_internal_error);

	struct Case {
		const char* name;
		std::string value;
		int error;
		std::vector<std::string> mutations; // "type:p1:p2"
	};
	const std::string set = record(MutationRef::SetValue, "k", "v");
	const std::string empty = unhex("020009 00A2007A0E 00000000");
	const Case cases[] = {
	    {"empty list", empty, 0, {}},
	    {"old protocol", logValue("", 0x0E7A00A200090001ULL), error_code_incompatible_protocol_version, {}},
	    {"no bytes", "", error_code_end_of_stream, {}},
	    {"seven bytes", empty.substr(0, 7), error_code_restore_corrupted_data, {}},
	    {"protocol only", empty.substr(0, 8), error_code_end_of_stream, {}},
	    {"eleven bytes", empty.substr(0, 11), error_code_restore_corrupted_data, {}},
	    {"two mutations", logValue(set + record(MutationRef::ClearRange, "a", "b")), 0, {"0:k:v", "1:a:b"}},
	    {"type keeps its low byte", logValue(record(257, "a", "b")), 0, {"1:a:b"}},
	    {"value missing", logValue(set).substr(0, 12 + 13), error_code_end_of_stream, {}},
	    {"key cut short",
	     logValue(record(MutationRef::SetValue, "key", "v")).substr(0, 12 + 13),
	     error_code_restore_corrupted_data,
	     {}},
	    {"header at the end", logValue(set) + le(0, 4), error_code_end_of_stream, {}},
	};
	for (const Case& c : cases) {
		std::vector<std::string> got;
		const int error = errorOf([&] {
			for (const MutationRef& m : decodeLogValue(StringRef(c.value)))
				got.push_back(std::to_string(int(m.type)) + ":" + m.param1.toString() + ":" + m.param2.toString());
		});
		if (error != c.error || (error == 0 && got != c.mutations)) {
			printf("case %s: error %d\n", c.name, error);
			ASSERT(false);
		}
	}
	// A length field that disagrees is traced; all of the value is still decoded.
	TraceEventCapture capture;
	std::string mismatched = logValue(set + set);
	mismatched[8] = char(20);
	ASSERT_EQ(decodeLogValue(StringRef(mismatched)).size(), size_t(2));
	const auto events = capture.eventsOfType("FileRestoreLogValueError");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT(TraceEventCapture::field(events[0], "ValueLen") == "20");
	co_return Void();
}

TEST_CASE("/backup/logFile/filter") {
	KeyRangeMap<int> ranges(0);
	ranges.insert(KeyRangeRef("m"_sr, "n"_sr), 1);
	const std::string outside = record(MutationRef::SetValue, "a", "1") + record(MutationRef::ClearRange, "b", "c");
	const std::string whole = logValue(outside);
	// Three parts of one value, split at arbitrary places.
	const std::vector<std::string> parts = {whole.substr(0, 5), whole.substr(5, 14), whole.substr(19)};
	struct Case {
		const char* name;
		std::vector<int> partNumbers;
		std::string value;
		bool kept;
	};
	const Case cases[] = {
	    {"complete, outside", {0, 1, 2}, whole, false},
	    {"parts 0 and 2", {0, 2}, whole, true},
	    {"parts 1 and 2", {1, 2}, whole, true},
	    {"part 0 missing its rest", {0, 1}, whole, true},
	    {"set inside", {0}, logValue(record(MutationRef::SetValue, "m1", "x")), true},
	    {"clear spanning the range", {0}, logValue(record(MutationRef::ClearRange, "a", "z")), true},
	    {"clear ending at its begin", {0}, logValue(record(MutationRef::ClearRange, "a", "m")), false},
	    {"encrypted", {0}, logValue(record(MutationRef::Encrypted, "hdr", "ct")), true},
	    {"empty list", {0}, logValue(""), false},
	};
	for (const Case& c : cases) {
		std::vector<std::string> keys, values;
		for (int p : c.partNumbers) {
			keys.push_back(logKey(100, p));
			values.push_back(c.partNumbers.size() == 1 ? c.value : parts[size_t(p)]);
		}
		// A second, complete version that touches: always kept.
		keys.push_back(logKey(2000000, 0));
		values.push_back(logValue(record(MutationRef::AddValue, "m", "1")));
		Arena arena;
		VectorRef<KeyValueRef> data;
		for (size_t i = 0; i < keys.size(); ++i)
			data.push_back(arena, KeyValueRef(StringRef(keys[i]), StringRef(values[i])));
		const std::vector<KeyValueRef> kept = filterLogKVsByRanges(data, ranges);
		const size_t expected = 1 + (c.kept ? c.partNumbers.size() : 0);
		if (kept.size() != expected) {
			printf("case %s: kept %zu\n", c.name, kept.size());
			ASSERT(false);
		}
	}
	// Unknown types and inverted clears fail.
	Arena arena;
	VectorRef<KeyValueRef> data;
	const std::string key = logKey(100, 0);
	const std::string unknown = logValue(record(24, "a", "b"));
	const std::string inverted = logValue(record(MutationRef::ClearRange, "b", "a"));
	data.push_back(arena, KeyValueRef(StringRef(key), StringRef(unknown)));
	ASSERT_EQ(errorOf([&] { filterLogKVsByRanges(data, ranges); }), error_code_internal_error);
	data[0].value = StringRef(inverted);
	ASSERT_EQ(errorOf([&] { filterLogKVsByRanges(data, ranges); }), error_code_inverted_range);
	co_return Void();
}
