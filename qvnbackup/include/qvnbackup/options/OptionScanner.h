// The option scanner: walks the words of a command line against one option table and reports
// one recognised option (or one error) at a time, in command-line order. Words that are no
// option are kept aside, in order, as leftovers. Matching is exact ('-' and '_' count as one
// character after the leading dashes, letters keep their case, no abbreviations); rows whose
// text ends in '-' match every word that begins with them.
#pragma once

#include <string>
#include <vector>

#include "flow/util/Optional.h"
#include "qvnbackup/options/OptionTables.h"

// -1 the word matches exactly; n > 0 the word is an abbreviation of n characters after the
// dashes; 0 no match. Missing texts give 0.
int matchOptionText(const char* optionText, const char* word);

class OptionScanner {
public:
	enum Error : int {
		NONE = 0,
		UNKNOWN_OPTION = -1,
		ARGUMENT_GIVEN = -3,
		MISSING_ARGUMENT = -5,
		INVALID_ARGUMENT = -6
	};

	// Scans words[1..]: the first word (the program name or the command word) is never scanned.
	OptionScanner(std::vector<std::string> words, OptionTable table);

	// False when no word is left; true with one option or one error.
	bool next();

	int lastError() const { return error; }
	int optionId() const { return id; }
	// The row's text; for an unknown option the word as typed, cut at '='.
	const std::string& optionText() const { return text; }
	const Optional<std::string>& optionArg() const { return argument; }
	// The option word as typed, cut at '=' (what prefix rows read their name from).
	const std::string& optionWord() const { return word; }

	const std::vector<std::string>& leftovers() const { return leftoverWords; }

private:
	std::vector<std::string> words;
	OptionTable table;
	size_t nextIndex = 1;

	int error = NONE;
	int id = -1;
	std::string text;
	std::string word;
	Optional<std::string> argument;
	std::vector<std::string> leftoverWords;
};
