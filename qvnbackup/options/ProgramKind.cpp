// Program kinds and command words: pure lookups, run once by the entry before anything is set up.
#include "qvnbackup/options/ProgramKind.h"

#include <map>

namespace {

void lowerAscii(std::string& text) {
	for (char& c : text)
		if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

bool endsWith(const std::string& text, std::string_view ending) {
	return text.size() >= ending.size() && std::string_view(text).substr(text.size() - ending.size()) == ending;
}

constexpr std::array<std::string_view, 17> backupWords = {
    "",       "start",  "modify",   "status", "abort", "wait", "discontinue", "pause", "resume",
    "expire", "delete", "describe", "list",   "query", "dump", "cleanup",     "tags",
};
constexpr std::array<std::string_view, 5> restoreWords = {"", "start", "status", "abort", "wait"};
constexpr std::array<std::string_view, 7> drWords = {"", "start", "status", "switch", "abort", "pause", "resume"};

template <class Command, size_t N>
Command lookup(const std::array<std::string_view, N>& words, const std::string& word) {
	// Built once; the entry calls this before any other thread exists.
	static const std::map<std::string_view, Command> byWord = [&] {
		std::map<std::string_view, Command> map;
		for (size_t i = 1; i < N; ++i)
			map.emplace(words[i], static_cast<Command>(i));
		return map;
	}();
	auto found = byWord.find(word);
	return found == byWord.end() ? Command::UNKNOWN : found->second;
}

} // namespace

ProgramType programTypeFromExecutable(std::string& name) {
	lowerAscii(name);
	if (name.size() > 5 && endsWith(name, ".debug")) name.resize(name.size() - 6);
	for (size_t i = 0; i < programExecutableNames.size(); ++i)
		if (endsWith(name, programExecutableNames[i])) return static_cast<ProgramType>(i);
	return ProgramType::UNDEFINED;
}

BackupCommand backupCommandFromWord(std::string& word) {
	lowerAscii(word);
	return lookup<BackupCommand>(backupWords, word);
}

RestoreCommand restoreCommandFromWord(const std::string& word) {
	for (size_t i = 1; i < restoreWords.size(); ++i)
		if (word == restoreWords[i]) return static_cast<RestoreCommand>(i);
	return RestoreCommand::UNKNOWN;
}

DrCommand drCommandFromWord(std::string& word) {
	lowerAscii(word);
	return lookup<DrCommand>(drWords, word);
}

std::string_view backupCommandWord(BackupCommand command) {
	return backupWords[static_cast<size_t>(command)];
}
std::string_view restoreCommandWord(RestoreCommand command) {
	return restoreWords[static_cast<size_t>(command)];
}
std::string_view drCommandWord(DrCommand command) {
	return drWords[static_cast<size_t>(command)];
}
