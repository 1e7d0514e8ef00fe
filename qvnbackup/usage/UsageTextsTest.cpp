// What sets the usage texts apart from one another, and the build information's shape.
#include <nlohmann/json.hpp>

#include "flow/actor/UnitTest.h"
#include "qvnbackup/usage/UsageTexts.h"
#include "support/MemoryStream.h"

namespace {

std::string usage(ProgramType type, bool devhelp) {
	MemoryStream out;
	showUsageForProgram(type, devhelp, out);
	return out.text();
}

bool endsWith(const std::string& text, const std::string& ending) {
	return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

const std::string blobSchemaEnd =
    "        { \"accounts\" : { \"user@host\" : { \"secret\" : \"SECRETKEY\" }, \"user2@host2\" : { \"secret\" : "
    "\"SECRET\" } } }\n\n";

} // namespace

TEST_CASE("/qvnbackup/usage/texts") {
	const std::string deep =
	    "  --deep         For describe operations, do not use cached metadata.  Warning: Very slow\n";
	std::string backup = usage(ProgramType::BACKUP_TOOL, false);
	ASSERT(backup.find(deep) == std::string::npos);
	ASSERT(usage(ProgramType::BACKUP_TOOL, true).find(deep) != std::string::npos);
	for (ProgramType other : {ProgramType::RESTORE_TOOL, ProgramType::DR_TOOL, ProgramType::BACKUP_AGENT})
		ASSERT_EQ(usage(other, true), usage(other, false));

	ASSERT(backup.rfind("Quorvane 7.3 (v7.3.63)\nUsage: qvnbackup [TOP_LEVEL_OPTIONS] ", 0) == 0);
	ASSERT(backup.find("Defaults to 864000 for start operations.\n") != std::string::npos);
	ASSERT(backup.find("                 Backup URL forms:\n\n                     file://</path/to/base/dir/>\n") !=
	       std::string::npos);

	std::string restore = usage(ProgramType::RESTORE_TOOL, false);
	std::string fast = usage(ProgramType::FAST_RESTORE_TOOL, false);
	const std::string note = " NOTE: Fast restore aims to support the same qvnrestore option list.\n"
	                         "       But fast restore is still under development. The options may not be fully "
	                         "supported.\n"
	                         " Supported options are: --dest-cluster-file, -r, --waitfordone, --logdir\n";
	ASSERT_EQ(fast, note + restore);
	ASSERT(restore.find("Usage: qvnrestore ") != std::string::npos);

	ASSERT(endsWith(usage(ProgramType::DR_AGENT, false), "  -h, --help     Display this help and exit.\n"));
	ASSERT(endsWith(usage(ProgramType::DR_TOOL, false), "\n  KEYS FORMAT:   \"<BEGINKEY> <ENDKEY>\" [...]\n"));
	for (ProgramType type : {ProgramType::BACKUP_AGENT, ProgramType::BACKUP_TOOL, ProgramType::RESTORE_TOOL})
		ASSERT(endsWith(usage(type, false), blobSchemaEnd));
	ASSERT(usage(ProgramType::BACKUP_AGENT, false).find("Usage: backup_agent [OPTIONS]\n\n") != std::string::npos);
	ASSERT(usage(ProgramType::UNDEFINED, false).empty());
	co_return Void();
}

TEST_CASE("/qvnbackup/usage/versionAndBuildInformation") {
	MemoryStream out;
	printVersion(out);
	std::string text = out.text();
	ASSERT(text.rfind("Quorvane 7.3 (v7.3.63)\nsource version ", 0) == 0);
	ASSERT(endsWith(text, "\nprotocol e7a00b073000000\n"));

	std::string info = showBuildInformation();
	ASSERT(endsWith(info, "}\n"));
	nlohmann::json document = nlohmann::json::parse(info);
	ASSERT(document.is_object());
	ASSERT_EQ(document.size(), size_t(11));
	for (const char* key :
	     {"build_date", "build_time", "git_hash", "qvn_version", "arch", "compiler", "boost_version", "glibc_version"})
		ASSERT(document.contains(key) && document[key].is_string());
	ASSERT_EQ(document["qvn_version"].get<std::string>(), std::string("7.3.63"));
	ASSERT_EQ(document["git_hash"].get<std::string>().size(), size_t(40));
	co_return Void();
}
