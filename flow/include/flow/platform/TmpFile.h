// TmpFile: an owned, initially empty temporary file named <directory>/<prefix>-xxxx-xxxx-xxxx-xxxx
// (random hexadecimal digits), deleted when the object goes.
#pragma once

#include <string>

#include "flow/util/NonCopyable.h"

class TmpFile : NonCopyable {
public:
	// In the system temporary directory (TMPDIR, TMP, TEMP, TEMPDIR, else "/tmp"), prefix "qvntmp".
	TmpFile();
	// tmpDir is trimmed of surrounding blanks, tabs and carriage returns.
	explicit TmpFile(const std::string& tmpDir);
	TmpFile(const std::string& tmpDir, const std::string& prefix);
	~TmpFile();

	// Deletes the file; answers deleteFile's result and owns no file afterwards.
	bool destroyFile();
	const std::string& getFileName() const { return filename; }

private:
	void createFile(const std::string& tmpDir, const std::string& prefix);

	std::string filename;
};
