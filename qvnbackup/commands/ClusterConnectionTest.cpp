// Reading a command's cluster file: the lookup and the failure texts.
#include <cstdlib>

#include "flow/actor/UnitTest.h"
#include "flow/platform/Files.h"
#include "qvnbackup/commands/ClusterConnection.h"
#include "support/MemoryStream.h"
#include "support/ScratchDirectory.h"

TEST_CASE("/qvnbackup/commands/openClusterFile") {
	ScratchDirectory dir;
	std::string good = dir / "good.cluster";
	std::string bad = dir / "bad.cluster";
	std::string missing = dir / "missing.cluster";
	writeFileBytes(good, std::string("test:abc@127.0.0.1:4500\n"));
	writeFileBytes(bad, std::string("no connection string here\n"));
	struct Case {
		std::string argument;
		Optional<std::string> environment;
		std::string location; // of the record read; empty when none
		std::string err;
	};
	const Case cases[] = {
	    {good, {}, good, ""},
	    // An empty argument takes the file the environment names.
	    {"", good, good, ""},
	    {bad, {}, "", "Invalid cluster file `" + bad + "': 2104 Connection string invalid\n"},
	    {missing,
	     {},
	     "",
	     "Unable to read cluster file `" + missing +
	         "': 1515 No cluster file found in current directory or default location\n"},
	};
	for (const Case& c : cases) {
		if (c.environment.present()) setenv("QVN_CLUSTER_FILE", c.environment.get().c_str(), 1);
		MemoryStream err;
		Reference<IClusterConnectionRecord> record = openClusterFileForCommand(c.argument, err);
		unsetenv("QVN_CLUSTER_FILE");
		ASSERT_EQ(err.text(), c.err);
		ASSERT_EQ(record ? record->getLocation() : std::string(), c.location);
	}

	MemoryStream err;
	ASSERT(!checkSourceClusterGiven("", true, err));
	ASSERT(checkSourceClusterGiven("", false, err));
	ASSERT(checkSourceClusterGiven("src.cluster", true, err));
	ASSERT_EQ(err.text(), std::string("ERROR: source cluster file is required\n"));
	co_return Void();
}
