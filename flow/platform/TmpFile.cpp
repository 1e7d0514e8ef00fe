// Owned temporary files with random names.
#include "flow/platform/TmpFile.h"

#include <fstream>

#include <boost/filesystem.hpp>

#include "flow/actor/Error.h"
#include "flow/platform/Files.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"

namespace {
constexpr const char* defaultPrefix = "qvntmp";
}

TmpFile::TmpFile() {
	createFile(boost::filesystem::temp_directory_path().string(), defaultPrefix);
}

TmpFile::TmpFile(const std::string& tmpDir) {
	createFile(trimWhitespace(tmpDir), defaultPrefix);
}

TmpFile::TmpFile(const std::string& tmpDir, const std::string& prefix) {
	createFile(trimWhitespace(tmpDir), prefix);
}

TmpFile::~TmpFile() {
	if (!filename.empty()) destroyFile();
}

void TmpFile::createFile(const std::string& tmpDir, const std::string& prefix) {
	std::string model = tmpDir + "/" + prefix + "-%%%%-%%%%-%%%%-%%%%";
	std::string name = boost::filesystem::unique_path(model).string();
	std::ofstream stream(name);
	if (!stream.good()) {
		TraceEvent("TmpFile_CreateFileError").detail("Filename", name);
		throw io_error();
	}
	filename = name;
	TraceEvent("TmpFile_CreateSuccess").detail("Filename", filename);
}

bool TmpFile::destroyFile() {
	bool deleted = deleteFile(filename);
	TraceEvent(deleted ? "TmpFileDestory_Success" : "TmpFileDestory_Failed").detail("Filename", filename);
	filename.clear();
	return deleted;
}
