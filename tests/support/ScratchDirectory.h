// ScratchDirectory: a fresh directory under the system temporary directory, erased with its
// contents when the object goes; and WorkingDirectoryScope, which enters a directory and returns to
// the previous one. Fixtures for tests of file-system code.
#pragma once

#include <string>
#include <vector>

#include "flow/util/NonCopyable.h"

class ScratchDirectory : NonCopyable {
public:
	ScratchDirectory();
	~ScratchDirectory();
	const std::string& path() const { return directory; }
	// joinPath(path(), relative)
	std::string operator/(const std::string& relative) const;
	// The names of the entries directly inside, sorted; hidden ones (".name") left out.
	std::vector<std::string> fileNames() const;
	// The whole content of the file `name` inside; empty when there is none.
	std::string read(const std::string& name) const;

private:
	std::string directory;
};

class WorkingDirectoryScope : NonCopyable {
public:
	explicit WorkingDirectoryScope(const std::string& directory);
	~WorkingDirectoryScope();

private:
	std::string previous;
};
