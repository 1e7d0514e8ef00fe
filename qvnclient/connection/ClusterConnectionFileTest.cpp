// Cluster files in a scratch directory: the lookup order, the load failures and their messages,
// the bytes persist writes, and upToDate after hand edits and deletion; the memory record.
#include "qvnclient/connection/ClusterConnectionFile.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/platform/Files.h"
#include "support/ScratchDirectory.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/connection/ClusterConnectionMemoryRecord.h"

namespace {

// Sets (or, with a null value, unsets) an environment variable for the scope's life.
class EnvironmentScope : NonCopyable {
public:
	EnvironmentScope(const char* name, const char* value) : name(name) {
		hadValue = getEnvironmentVar(name, saved);
		if (value)
			setEnvironmentVar(name, value, 1);
		else
			unsetenv(name);
	}
	~EnvironmentScope() {
		if (hadValue)
			setEnvironmentVar(name, saved.c_str(), 1);
		else
			unsetenv(name);
	}

private:
	const char* name;
	std::string saved;
	bool hadValue;
};

const std::string header = ClusterConnectionFile::header;

} // namespace

TEST_CASE("/qvnclient/ClusterConnectionFile/lookup") {
	ScratchDirectory scratch;
	WorkingDirectoryScope inScratch(scratch.path());
	{
		EnvironmentScope unset("QVN_CLUSTER_FILE", nullptr);
		using Choice = std::pair<std::string, bool>;
		ASSERT(ClusterConnectionFile::lookupClusterFileName("given") == Choice("given", false));
		ASSERT(ClusterConnectionFile::lookupClusterFileName("") == Choice(getDefaultClusterFilePath(), true));
		if (!fileExists(getDefaultClusterFilePath())) {
			int code = errorCodeOf([] { openClusterConnectionFile(nullptr); });
			ASSERT_EQ(code, error_code_no_cluster_file_found);
			ASSERT_EQ(ClusterConnectionFile::getErrorString(ClusterConnectionFile::lookupClusterFileName(""),
			                                                no_cluster_file_found()),
			          "Unable to read cluster file `./qvn.cluster' or `/etc/quorvane/qvn.cluster' and "
			          "QVN_CLUSTER_FILE unset: 1515 No cluster file found in current directory or default location");
		}
		writeFileBytes("qvn.cluster", "ab:1@1.1.1.1:1\n");
		ASSERT(ClusterConnectionFile::lookupClusterFileName("") == Choice("qvn.cluster", true));
		ASSERT_EQ(openClusterConnectionFile("")->getConnectionString().toString(), "ab:1@1.1.1.1:1");
	}
	{
		// Set, even to nothing, the variable wins over the working directory's file.
		EnvironmentScope empty("QVN_CLUSTER_FILE", "");
		ASSERT(ClusterConnectionFile::lookupClusterFileName("") == std::make_pair(std::string(), false));
		ASSERT_EQ(errorCodeOf([] { openClusterConnectionFile(""); }), error_code_no_cluster_file_found);
		EnvironmentScope named("QVN_CLUSTER_FILE", "elsewhere.cluster");
		ASSERT(ClusterConnectionFile::lookupClusterFileName("") ==
		       std::make_pair(std::string("elsewhere.cluster"), false));
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ClusterConnectionFile/load") {
	ScratchDirectory scratch;
	const std::string path = scratch / "qvn.cluster";
	writeFileBytes(path, header + "asdf:2345@1.1.1.1:345\n");
	Reference<ClusterConnectionFile> loaded = openClusterConnectionFile(path);
	ASSERT_EQ(loaded->getConnectionString().toString(), "asdf:2345@1.1.1.1:345");
	ASSERT_EQ(loaded->toString(), "file://" + path);
	ASSERT(!loaded->isPersistPending());

	// (file contents or absent, error, message)
	struct Case {
		Optional<std::string> contents;
		int error;
		std::string message;
	};
	const std::vector<Case> cases = {
	    {{},
	     error_code_no_cluster_file_found,
	     "Unable to read cluster file `" + path +
	         "': 1515 No cluster file found in current directory or default location"},
	    {std::string(60001, ' '), error_code_file_too_large,
	     "Unexpected error loading cluster file `" + path + "': 1516 File too large to be read"},
	    {header + "not a connection string\n", error_code_connection_string_invalid,
	     "Invalid cluster file `" + path + "': 2104 Connection string invalid"},
	};
	for (const Case& c : cases) {
		deleteFile(path);
		if (c.contents.present()) writeFileBytes(path, c.contents.get());
		Optional<Error> failure;
		try {
			ClusterConnectionFile file(path);
		} catch (Error& e) {
			failure = e;
		}
		ASSERT(failure.present());
		ASSERT_EQ(failure.get().code(), c.error);
		ASSERT_EQ(ClusterConnectionFile::getErrorString({path, false}, failure.get()), c.message);
	}
	// The limit itself is accepted.
	std::string atLimit = "ab:1@1.1.1.1:1";
	atLimit += std::string(60000 - atLimit.size(), ' ');
	writeFileBytes(path, atLimit);
	ASSERT_EQ(ClusterConnectionFile(path).getConnectionString().toString(), "ab:1@1.1.1.1:1");
	co_return Void();
}

TEST_CASE("/qvnclient/ClusterConnectionFile/persist") {
	ScratchDirectory scratch;
	const std::string path = scratch / "qvn.cluster";
	writeFileBytes(path, "ab:1@9.9.9.9:9\n");
	Reference<IClusterConnectionRecord> record = openClusterConnectionFile(path);

	// Written in printed order, byte for byte, through the header.
	co_await record->setAndPersistConnectionString(ClusterConnectionString("ab:1@host:1,1.1.1.1:2"));
	ASSERT_EQ(readFileBytes(path, 1000), header + "ab:1@1.1.1.1:2,host:1\n");
	ASSERT_EQ(header.size(), 77u);
	Future<bool> persisted = record->persist();
	ASSERT(persisted.get());
	ClusterConnectionString stored;
	ASSERT(record->upToDate(stored).get());
	ASSERT_EQ(stored.toString(), "ab:1@1.1.1.1:2,host:1");
	ASSERT_EQ(record->getStoredConnectionString().get().toString(), "ab:1@1.1.1.1:2,host:1");

	// A hand edit: not up to date, and the argument holds the file's string.
	writeFileBytes(path, "ab:1@3.3.3.3:3\n");
	ASSERT(!record->upToDate(stored).get());
	ASSERT_EQ(stored.toString(), "ab:1@3.3.3.3:3");

	// Deleted: not up to date, traced, and getStoredConnectionString hands over the load error.
	deleteFile(path);
	{
		TraceEventCapture capture;
		ASSERT(!record->upToDate().get());
		ASSERT_EQ(capture.eventsOfType("ClusterFileError").size(), 1u);
	}
	ASSERT_EQ(errorCodeOf([&] { record->getStoredConnectionString().get(); }), error_code_no_cluster_file_found);

	// An intermediate record is up to date before its first persist, whatever the file holds, and
	// stops being pending at that persist even when the write fails.
	Reference<IClusterConnectionRecord> intermediate =
	    record->makeIntermediateRecord(ClusterConnectionString("ab:1@4.4.4.4:4"));
	ASSERT(intermediate->isPersistPending() && intermediate->upToDate().get());
	intermediate->persistIfPending();
	ASSERT(!intermediate->isPersistPending());
	ASSERT_EQ(readFileBytes(path, 1000), header + "ab:1@4.4.4.4:4\n");

	Reference<IClusterConnectionRecord> unwritable(
	    new ClusterConnectionFile(scratch / "missing-dir/qvn.cluster", ClusterConnectionString("ab:1@4.4.4.4:4")));
	{
		TraceEventCapture capture;
		ASSERT(!unwritable->persist().get());
		ASSERT_EQ(capture.eventsOfType("UnableToChangeConnectionFile").size(), 1u);
	}
	ASSERT(!unwritable->isPersistPending());
	co_return Void();
}

TEST_CASE("/qvnclient/ClusterConnectionMemoryRecord/basics") {
	Reference<IClusterConnectionRecord> record(
	    new ClusterConnectionMemoryRecord(ClusterConnectionString("ab:1@1.1.1.1:1")));
	ASSERT_EQ(record->toString(), "memory://" + record->getLocation());
	ASSERT_EQ(record->getLocation().size(), 32u);
	ASSERT(record->persist().get());
	co_await record->setAndPersistConnectionString(ClusterConnectionString("ab:1@2.2.2.2:2"));
	ClusterConnectionString stored;
	ASSERT(record->upToDate(stored).get());
	ASSERT_EQ(stored.toString(), "ab:1@2.2.2.2:2");
	Reference<IClusterConnectionRecord> other =
	    record->makeIntermediateRecord(ClusterConnectionString("ab:1@3.3.3.3:3"));
	ASSERT(other->getLocation() != record->getLocation() && !other->isPersistPending());
	ASSERT_EQ(other->getStoredConnectionString().get().toString(), "ab:1@3.3.3.3:3");
	co_return Void();
}
