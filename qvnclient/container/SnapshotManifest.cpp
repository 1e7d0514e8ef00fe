// Writing and reading snapshot manifests, with the JSON codec they need.
#include "qvnclient/container/SnapshotManifest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/util/Hex.h"
#include "qvnclient/status/JsonBuilder.h"
#include "qvnclient/types/Key.h"
#include "qvnrpc/http/RedactedUrl.h"

namespace {

class Parser {
public:
	explicit Parser(const std::string& s) : s(s) {}

	bool value(ManifestJson& out) {
		skipSpace();
		if (at >= s.size()) return false;
		const char c = s[at];
		if (c == '{') return object(out);
		if (c == '[') return array(out);
		if (c == '"') {
			out.kind = ManifestJson::Kind::String;
			return string(out.text);
		}
		if (literal("true")) {
			out.kind = ManifestJson::Kind::Bool;
			out.boolean = true;
			return true;
		}
		if (literal("false")) {
			out.kind = ManifestJson::Kind::Bool;
			return true;
		}
		if (literal("null")) return true;
		return number(out);
	}

private:
	void skipSpace() {
		while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
			++at;
	}
	bool literal(const char* word) {
		const std::string w(word);
		if (s.compare(at, w.size(), w) != 0) return false;
		at += w.size();
		return true;
	}
	bool number(ManifestJson& out) {
		const size_t start = at;
		if (at < s.size() && s[at] == '-') ++at;
		bool integral = true;
		while (at < s.size() && (std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == '.' || s[at] == 'e' ||
		                         s[at] == 'E' || s[at] == '+' || s[at] == '-')) {
			if (!std::isdigit(static_cast<unsigned char>(s[at]))) integral = false;
			++at;
		}
		const std::string text = s.substr(start, at - start);
		if (text.empty() || text == "-") return false;
		char* end = nullptr;
		if (integral) {
			errno = 0;
			const long long v = std::strtoll(text.c_str(), &end, 10);
			if (errno == 0 && *end == 0) {
				out.kind = ManifestJson::Kind::Integer;
				out.integer = v;
				return true;
			}
		}
		const double d = std::strtod(text.c_str(), &end);
		if (*end) return false;
		out.kind = ManifestJson::Kind::Number;
		out.number = d;
		return true;
	}
	bool string(std::string& out) {
		++at; // the opening quote
		while (at < s.size()) {
			// Plain characters go over in one piece: escapes are rare.
			size_t run = at;
			while (run < s.size() && s[run] != '"' && s[run] != '\\')
				++run;
			if (run == s.size()) return false;
			out.append(s, at, run - at);
			at = run;
			const char c = s[at++];
			if (c == '"') return true;
			if (at >= s.size()) return false;
			const char e = s[at++];
			switch (e) {
			case '"':
				out += '"';
				break;
			case '\\':
				out += '\\';
				break;
			case '/':
				out += '/';
				break;
			case 'b':
				out += '\b';
				break;
			case 'f':
				out += '\f';
				break;
			case 'n':
				out += '\n';
				break;
			case 'r':
				out += '\r';
				break;
			case 't':
				out += '\t';
				break;
			case 'u':
			case 'x': {
				// \uXXXX and \xHH both carry one byte: the last two hexadecimal digits.
				const size_t digits = e == 'u' ? 4 : 2;
				if (at + digits > s.size()) return false;
				for (size_t i = 0; i < digits; ++i)
					if (hexDigitValue(s[at + i]) < 0) return false;
				out += char(hexDigitValue(s[at + digits - 2]) * 16 + hexDigitValue(s[at + digits - 1]));
				at += digits;
				break;
			}
			default:
				return false;
			}
		}
		return false;
	}
	bool array(ManifestJson& out) {
		out.kind = ManifestJson::Kind::Array;
		++at;
		skipSpace();
		if (at < s.size() && s[at] == ']') {
			++at;
			return true;
		}
		while (true) {
			ManifestJson element;
			const bool ok = value(element);
			if (!ok) return false;
			out.elements.push_back(std::move(element));
			skipSpace();
			if (at >= s.size()) return false;
			const char c = s[at++];
			if (c == ']') return true;
			if (c != ',') return false;
		}
	}
	bool object(ManifestJson& out) {
		out.kind = ManifestJson::Kind::Object;
		++at;
		skipSpace();
		if (at < s.size() && s[at] == '}') {
			++at;
			return true;
		}
		while (true) {
			skipSpace();
			std::string name;
			if (at >= s.size() || s[at] != '"' || !string(name)) return false;
			skipSpace();
			if (at >= s.size() || s[at++] != ':') return false;
			ManifestJson member;
			const bool ok = value(member);
			// A value cut short still leaves what it held, as the members before it stay. Writers
			// put members in byte order: the end is the usual place.
			out.members.insert_or_assign(out.members.end(), std::move(name), std::move(member));
			if (!ok) return false;
			skipSpace();
			if (at >= s.size()) return false;
			const char c = s[at++];
			if (c == '}') return true;
			if (c != ',') return false;
		}
	}

	const std::string& s;
	size_t at = 0;
};

void appendManifestString(std::string& out, std::string_view bytes) {
	out += '"';
	appendJsonEscaped(out, bytes, true);
	out += '"';
}

void appendKeyRangeMember(std::string& out, std::string_view name, const std::string& begin,
                          const std::string& end) {
	appendManifestString(out, name);
	out += ":{\"beginKey\":";
	appendManifestString(out, begin);
	out += ",\"endKey\":";
	appendManifestString(out, end);
	out += '}';
}

} // namespace

ManifestJson ManifestJson::parse(const std::string& json) {
	ManifestJson root;
	Parser(json).value(root);
	return root;
}

const ManifestJson* ManifestJson::member(const std::string& name) const {
	if (kind != Kind::Object) return nullptr;
	auto it = members.find(name);
	return it == members.end() ? nullptr : &it->second;
}

std::string manifestString(const std::string& bytes) {
	std::string out;
	appendManifestString(out, bytes);
	return out;
}

ManifestText encodeManifest(const std::vector<std::string>& fileNames,
                            const std::vector<std::pair<std::string, std::string>>& beginEndKeys, int64_t totalBytes,
                            bool includeKeyRanges) {
	ASSERT(!fileNames.empty() && fileNames.size() == beginEndKeys.size());
	Version minVersion = std::numeric_limits<Version>::max(), maxVersion = 0;
	std::string files = "[";
	for (const std::string& name : fileNames) {
		RangeFile f;
		if (!parseRangeFileName(f, name, 0)) throw restore_unknown_file_type();
		if (files.size() > 1) files += ',';
		appendManifestString(files, name);
		minVersion = std::min(minVersion, f.version);
		maxVersion = std::max(maxVersion, f.version);
	}
	files += ']';
	// Members in byte order of their names; a name given twice keeps its last key pair.
	std::string json = "{\"beginVersion\":" + std::to_string(minVersion) +
	                   ",\"endVersion\":" + std::to_string(maxVersion) + ",\"files\":" + files;
	if (includeKeyRanges) {
		std::vector<size_t> order(fileNames.size());
		for (size_t i = 0; i < order.size(); ++i)
			order[i] = i;
		std::stable_sort(order.begin(), order.end(),
		                 [&](size_t a, size_t b) { return fileNames[a] < fileNames[b]; });
		json += ",\"keyRanges\":{";
		for (size_t i = 0; i < order.size(); ++i) {
			const size_t file = order[i];
			if (i + 1 < order.size() && fileNames[order[i + 1]] == fileNames[file]) continue;
			if (json.back() != '{') json += ',';
			appendKeyRangeMember(json, fileNames[file], beginEndKeys[file].first, beginEndKeys[file].second);
		}
		json += '}';
	}
	json += ",\"totalBytes\":" + std::to_string(totalBytes) + "}";
	return ManifestText{json, minVersion, maxVersion};
}

Future<Void> writeKeyspaceSnapshotFile(Reference<BackupContainerFileSystem> container,
                                       std::vector<std::string> fileNames,
                                       std::vector<std::pair<Key, Key>> beginEndKeys, int64_t totalBytes,
                                       bool includeKeyRanges) {
	std::vector<std::pair<std::string, std::string>> keys;
	for (const auto& [begin, end] : beginEndKeys)
		keys.emplace_back(begin.toString(), end.toString());
	const ManifestText manifest = encodeManifest(fileNames, keys, totalBytes, includeKeyRanges);
	co_await yield();
	Future<Reference<IBackupFile>> opening =
	    container->writeFile(snapshotFilePath(manifest.beginVersion, manifest.endVersion, totalBytes));
	Reference<IBackupFile> file = co_await opening;
	Future<Void> appended = file->append(manifest.json.data(), int(manifest.json.size()));
	co_await appended;
	Future<Void> finished = file->finish();
	co_await finished;
	co_return Void();
}

Future<std::pair<std::vector<RangeFile>, KeyRangesByFile>>
readKeyspaceSnapshot(Reference<BackupContainerFileSystem> container, KeyspaceSnapshotFile snapshot) {
	Future<std::vector<RangeFile>> listing = container->listRangeFiles(snapshot.beginVersion, snapshot.endVersion);
	const std::vector<RangeFile> listed = co_await listing;
	std::map<std::string, RangeFile> rangeIndex;
	for (const RangeFile& f : listed)
		rangeIndex[f.fileName] = f;

	Future<Reference<IAsyncFile>> opening = container->readFile(snapshot.fileName);
	Reference<IAsyncFile> file = co_await opening;
	Future<int64_t> sizing = file->size();
	const int64_t size = co_await sizing;
	ASSERT(size < std::numeric_limits<int>::max());
	std::string buffer(size_t(size), '\0');
	Future<int> reading = file->read(buffer.data(), int(size), 0);
	const int read = co_await reading;
	// A short read would parse a truncated manifest as if it were whole.
	if (read != size) throw restore_bad_read();

	const ManifestJson doc = ManifestJson::parse(buffer);
	const ManifestJson* begin = doc.member("beginVersion");
	const ManifestJson* end = doc.member("endVersion");
	if (!begin || begin->kind != ManifestJson::Kind::Integer || begin->integer != snapshot.beginVersion || !end ||
	    end->kind != ManifestJson::Kind::Integer || end->integer != snapshot.endVersion)
		throw restore_corrupted_data();
	const ManifestJson* files = doc.member("files");
	if (!files || files->kind != ManifestJson::Kind::Array) throw restore_corrupted_data();

	std::pair<std::vector<RangeFile>, KeyRangesByFile> result;
	int missing = 0;
	for (const ManifestJson& element : files->elements) {
		if (element.kind != ManifestJson::Kind::String) throw restore_corrupted_data();
		auto found = rangeIndex.find(element.text);
		if (found == rangeIndex.end()) {
			TraceEvent(SevError, "FileRestoreMissingRangeFile")
			    .detail("URL", redactedUrl(container->getURL()))
			    .detail("File", element.text);
			++missing;
		} else if (missing == 0) {
			result.first.push_back(found->second);
		}
	}
	if (missing > 0) {
		TraceEvent(SevError, "FileRestoreMissingRangeFileSummary")
		    .detail("URL", redactedUrl(container->getURL()))
		    .detail("Count", missing);
		throw restore_missing_data();
	}

	const ManifestJson* keyRanges = doc.member("keyRanges");
	if (keyRanges && keyRanges->kind == ManifestJson::Kind::Object) {
		for (const auto& [name, value] : keyRanges->members) {
			const ManifestJson* beginKey = value.member("beginKey");
			const ManifestJson* endKey = value.member("endKey");
			if (!beginKey || beginKey->kind != ManifestJson::Kind::String || !endKey ||
			    endKey->kind != ManifestJson::Kind::String) {
				TraceEvent(SevInfo, "MalFormattedManifest").detail("Key", name);
				throw restore_corrupted_data();
			}
			TraceEvent(SevInfo, "ManifestFields")
			    .detail("File", name)
			    .detail("Begin", printable(StringRef(beginKey->text)))
			    .detail("End", printable(StringRef(endKey->text)));
			result.second.emplace(name, KeyRange(KeyRangeRef(StringRef(beginKey->text), StringRef(endKey->text))));
		}
	}
	co_return result;
}
