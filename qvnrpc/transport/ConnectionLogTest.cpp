// The connection log by example: the line format, and a writer that appends batches to one file
// under its directory prefix.
#include "qvnrpc/transport/ConnectionLog.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "flow/actor/UnitTest.h"
#include "support/ScratchDirectory.h"

namespace {
const NetworkAddress from(IPAddress(0x0A000001), 4500);
const NetworkAddress other(IPAddress(0x0A000002), 4501, true, true);
} // namespace

TEST_CASE("/qvnrpc/ConnectionLog/lines") {
	const std::deque<ConnectionHistoryEntry> entries = {{17, from, false}, {18, other, true}};
	ASSERT_EQ(connectionLogLines("127.0.0.1:4000", entries),
	          std::string("17,127.0.0.1:4000,success,10.0.0.1:4500\n18,127.0.0.1:4000,failed,10.0.0.2:4501:tls\n"));
	co_return Void();
}

TEST_CASE("/qvnrpc/ConnectionLog/appends") {
	ScratchDirectory scratch;
	// The directory is a plain prefix: with a trailing separator the files go inside it.
	ConnectionLogWriter writer(scratch.path() + "/");
	writer.init();
	ConnectionLogWriter::AppendAction first("a:1", {{1, from, false}});
	ConnectionLogWriter::AppendAction second("a:1", {{2, from, true}});
	writer.action(first);
	writer.action(second);

	std::vector<std::string> files;
	for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
		files.push_back(entry.path().filename().string());
	ASSERT_EQ(files.size(), size_t(1));
	ASSERT(files[0].rfind("qvn-connection-log-", 0) == 0 && files[0].size() > 4 &&
	       files[0].substr(files[0].size() - 4) == ".csv");
	std::ifstream file(scratch / files[0]);
	std::stringstream content;
	content << file.rdbuf();
	ASSERT_EQ(content.str(), std::string("1,a:1,success,10.0.0.1:4500\n2,a:1,failed,10.0.0.1:4500\n"));
	co_return Void();
}
