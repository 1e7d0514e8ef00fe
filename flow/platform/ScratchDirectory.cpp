// Scratch directories and working-directory scopes for file-system tests.
#include "flow/platform/ScratchDirectory.h"

#include <cstdlib>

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

WorkingDirectoryScope::WorkingDirectoryScope(const std::string& directory) : previous(getWorkingDirectory()) {
	if (chdir(directory.c_str()) != 0) throw io_error();
}

WorkingDirectoryScope::~WorkingDirectoryScope() {
	// When the previous directory vanished meanwhile, staying here is all that is left.
	(void)!chdir(previous.c_str());
}
