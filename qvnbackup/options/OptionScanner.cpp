// The option scanner and the word matching it is built on.
#include "qvnbackup/options/OptionScanner.h"

#include <cstring>

namespace {

bool sameOptionChar(char a, char b) {
	auto fold = [](char c) { return c == '-' ? '_' : c; };
	return fold(a) == fold(b);
}

} // namespace

int matchOptionText(const char* optionText, const char* word) {
	if (!optionText || !word || !*optionText) return 0;
	const char* o = optionText;
	const char* w = word;
	// Leading dashes are counted literally: the word must have exactly as many.
	while (*o == '-') {
		if (*w != '-') return 0;
		++o;
		++w;
	}
	if (*w == '-') return 0;
	int matched = 0;
	while (*o) {
		if (!*w) return matched; // the word ended early: an abbreviation (or nothing)
		if (!sameOptionChar(*o, *w)) return 0;
		++o;
		++w;
		++matched;
	}
	if (!*w) return -1;
	char last = optionText[std::strlen(optionText) - 1];
	return (last == '-' || last == '_') ? -1 : 0;
}

OptionScanner::OptionScanner(std::vector<std::string> words, OptionTable table)
    : words(std::move(words)), table(table) {}

bool OptionScanner::next() {
	error = NONE;
	id = -1;
	text.clear();
	word.clear();
	argument.reset();

	while (nextIndex < words.size()) {
		const std::string& current = words[nextIndex++];
		std::string candidate = current;
		Optional<std::string> joined;
		if (!candidate.empty() && candidate[0] == '-') {
			size_t eq = candidate.find('=');
			if (eq != std::string::npos) {
				joined = candidate.substr(eq + 1);
				candidate.resize(eq);
			}
		}
		const OptionRow* found = nullptr;
		for (const OptionRow& row : table) {
			if (matchOptionText(row.text, candidate.c_str()) == -1) {
				found = &row;
				break;
			}
		}
		if (!found) {
			if (!candidate.empty() && candidate[0] == '-') {
				text = word = candidate;
				error = UNKNOWN_OPTION;
				return true;
			}
			leftoverWords.push_back(current);
			continue;
		}

		id = found->id;
		text = found->text;
		word = candidate;
		if (found->argumentKind == 0) {
			if (joined.present()) error = ARGUMENT_GIVEN;
		} else if (joined.present()) {
			argument = joined;
		} else if (nextIndex >= words.size()) {
			error = MISSING_ARGUMENT;
		} else if (!words[nextIndex].empty() && words[nextIndex][0] == '-') {
			error = INVALID_ARGUMENT;
		} else {
			argument = words[nextIndex++];
		}
		return true;
	}
	return false;
}
