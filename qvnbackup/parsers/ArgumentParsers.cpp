// Argument parsers of the command line.
#include "qvnbackup/parsers/ArgumentParsers.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/platform/Platform.h"
#include "flow/util/KeyHelpers.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

// The byte of the two characters at `text[at]`, read as the C library reads base 16; absent
// unless both characters are used up.
Optional<char> hexByte(const std::string& text, size_t at) {
	char digits[3] = {text[at], text[at + 1], 0};
	char* end = nullptr;
	unsigned long value = std::strtoul(digits, &end, 16);
	if (end != digits + 2) return {};
	return char(value);
}

bool isPlainEscape(char c) {
	return c == ' ' || c == '"' || c == ';' || c == '\\';
}

// Applies the escape at `i` in place: the backslash goes, the escaped byte stays at `i`. False
// for an invalid escape.
bool applyEscape(std::string& text, size_t i) {
	if (text.size() - i < 2) return false;
	char next = text[i + 1];
	if (isPlainEscape(next)) {
		text.erase(i, 1);
		return true;
	}
	if (next == 'x' && text.size() - i >= 4) {
		Optional<char> byte = hexByte(text, i + 2);
		if (!byte.present()) return false;
		text.replace(i, 4, 1, byte.get());
		return true;
	}
	return false;
}

size_t firstNonSpace(const std::string& text, size_t from) {
	size_t i = text.find_first_not_of(' ', from);
	return i == std::string::npos ? text.size() : i;
}

} // namespace

std::string unescapeKeyString(std::string text, bool& failed, std::FILE* err) {
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '\\') continue;
		if (!applyEscape(text, i)) {
			std::fprintf(err, "Invalid hex string at: %zu\n", i);
			failed = true;
			return std::string();
		}
	}
	return text;
}

Optional<std::string> splitPrefixedOption(const std::string& prefix, const std::string& text) {
	if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return {};
	char separator = text[prefix.size()];
	if (separator != '-' && separator != '_') return {};
	std::string name = text.substr(prefix.size() + 1);
	for (char& c : name)
		if (c == '-') c = '_';
	return name;
}

Optional<int64_t> tryParseVersionArgument(const char* text, int64_t versionsPerSecond) {
	std::string s(text);
	auto endsWith = [&](const char* ending) {
		size_t n = std::strlen(ending);
		return s.size() >= n && s.compare(s.size() - n, n, ending) == 0;
	};
	if (endsWith("days") || endsWith("d")) {
		float days = 0;
		if (std::sscanf(text, "%f", &days) != 1) return {};
		return int64_t(double(versionsPerSecond) * -24.0 * 3600.0 * double(days));
	}
	long version = 0;
	if (std::sscanf(text, "%ld", &version) != 1) return {};
	return int64_t(version);
}

int64_t parseVersionArgument(const char* text) {
	Optional<int64_t> version = tryParseVersionArgument(text, CLIENT_KNOBS->CORE_VERSIONSPERSECOND);
	if (!version.present()) {
		std::fprintf(stderr, "Could not parse version: %s\n", text);
		flushAndExit(1);
	}
	return version.get();
}

void parseKeyRangeArguments(std::string text, KeyRanges& ranges, std::FILE* err) {
	// One pass that compacts the text in place: quotes and escape backslashes are dropped as the
	// read position moves ahead of the write position, and tokens are spans of what was written.
	// Each group becomes its range as soon as it closes; the bytes it spans are final by then.
	using Token = std::pair<size_t, size_t>;
	std::vector<Token> group;
	auto tokenRef = [&](const Token& t) {
		return StringRef(reinterpret_cast<const uint8_t*>(text.data()) + t.first, int(t.second - t.first));
	};
	auto closeGroup = [&] {
		if (group.size() == 1) {
			StringRef key = tokenRef(group[0]);
			// Neither the empty key nor one of only 0xFF bytes has a key above all its extensions.
			if (std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0xff; })) {
				std::fprintf(err, "ERROR: Invalid key range `%s': no key follows every key that begins with it\n",
				             key.printable().c_str());
				throw invalid_option_value();
			}
			KeyRangeRef range(key, incrementKeyInArena(ranges.arena(), key));
			ranges.pushBackCopy(ranges.arena(), range);
		} else if (group.size() == 2) {
			StringRef begin = tokenRef(group[0]);
			StringRef end = tokenRef(group[1]);
			Optional<KeyRangeRef> range;
			Optional<Error> failure;
			try {
				range = KeyRangeRef(begin, end);
			} catch (...) {
				failure = currentError();
			}
			if (failure.present()) {
				std::fprintf(err, "ERROR: Invalid key range `%s %s' reported error %s\n", begin.toString().c_str(),
				             end.toString().c_str(), failure.get().what());
				throw invalid_option_value();
			}
			ranges.pushBackCopy(ranges.arena(), range.get());
		} else if (group.size() > 2) {
			std::fprintf(err, "ERROR: Invalid key range identified with %zu keys", group.size());
			throw invalid_option_value();
		}
		group.clear();
	};

	const size_t n = text.size();
	size_t r = firstNonSpace(text, 0);
	size_t w = 0;
	size_t offset = 0;
	bool quoted = false;
	bool forced = false;
	while (r < n) {
		char c = text[r];
		if (c == ';' && !quoted) {
			if (w > offset) group.emplace_back(offset, w);
			closeGroup();
			r = firstNonSpace(text, r + 1);
			offset = w;
			forced = false;
		} else if (c == '"') {
			quoted = !quoted;
			if (quoted) forced = true;
			++r;
		} else if (c == ' ' && !quoted) {
			group.emplace_back(offset, w);
			r = firstNonSpace(text, r);
			offset = w;
			forced = false;
		} else if (c == '\\') {
			// An invalid escape ends the list silently: the token being read is dropped and the
			// group closes with the tokens it has.
			Optional<char> byte;
			size_t step = 2;
			if (n - r >= 2 && isPlainEscape(text[r + 1])) {
				byte = text[r + 1];
			} else if (n - r >= 4 && text[r + 1] == 'x') {
				byte = hexByte(text, r + 2);
				step = 4;
			}
			if (!byte.present()) {
				closeGroup();
				return;
			}
			text[w++] = byte.get();
			r += step;
		} else {
			text[w++] = c;
			++r;
		}
	}
	if (offset < w || forced) group.emplace_back(offset, w);
	closeGroup();
}
