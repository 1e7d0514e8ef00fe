// Scratch directories and working-directory scopes for file-system tests.
#include "support/ScratchDirectory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "flow/actor/Error.h"
#include "flow/platform/Files.h"
#include "flow/platform/Path.h"

ScratchDirectory::ScratchDirectory() {
	std::string model = joinPath(P_tmpdir, "qvnscratch-XXXXXX");
	if (!mkdtemp(model.data())) throw io_error();
	directory = model;
}

ScratchDirectory::~ScratchDirectory() {
	// A test that left an unremovable entry must not end the run from a destructor.
	try {
		eraseDirectoryRecursive(directory);
	} catch (Error&) {
	}
}

std::string ScratchDirectory::operator/(const std::string& relative) const {
	return joinPath(directory, relative);
}

std::vector<std::string> ScratchDirectory::fileNames() const {
	std::vector<std::string> names;
	for (const auto& entry : std::filesystem::directory_iterator(directory)) {
		std::string name = entry.path().filename().string();
		if (!name.starts_with(".")) names.push_back(std::move(name));
	}
	std::sort(names.begin(), names.end());
	return names;
}

std::string ScratchDirectory::read(const std::string& name) const {
	std::ifstream in(*this / name);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

WorkingDirectoryScope::WorkingDirectoryScope(const std::string& directory) : previous(getWorkingDirectory()) {
	if (chdir(directory.c_str()) != 0) throw io_error();
}

WorkingDirectoryScope::~WorkingDirectoryScope() {
	// When the previous directory vanished meanwhile, staying here is all that is left.
	(void)!chdir(previous.c_str());
}
