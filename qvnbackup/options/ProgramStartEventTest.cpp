// The start-up event hides secrets of the command line and keeps long command lines whole.
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnbackup/options/ProgramStartEvent.h"

TEST_CASE("/qvnbackup/options/commandLineForTrace") {
	struct Case {
		std::vector<std::string> words;
		std::string traced;
	};
	const Case cases[] = {
	    {{"qvnbackup", "start", "-d", "blobstore://key:secret@host/b?bucket=x", "-t", "nightly"},
	     "qvnbackup start -d blobstore://@host/b?bucket=x -t nightly"},
	    {{"backup_agent", "--tls-password", "hunter2", "--tls-key-file", "k.pem"},
	     "backup_agent --tls-password *** --tls-key-file k.pem"},
	    {{"backup_agent", "--tls_password=hunter2", "--destcontainer=blobstore://k:s@h/b"},
	     "backup_agent --tls_password=*** --destcontainer=blobstore://@h/b"},
	    // A password that looks like an option is hidden all the same; the word after it is not.
	    {{"backup_agent", "--tls-password", "-x", "-C", "f"}, "backup_agent --tls-password *** -C f"},
	    {{"qvnrestore", "start", "-r", "file:///b/backup-1"}, "qvnrestore start -r file:///b/backup-1"},
	};
	for (const Case& c : cases)
		ASSERT_EQ(commandLineForTrace(c.words), c.traced);
	co_return Void();
}

TEST_CASE("/qvnbackup/options/programStartEvent") {
	TraceEventCapture capture;
	std::string longWord(9000, 'k');
	traceProgramStart({"backup_agent", "-k", longWord, "--tls-password", "hunter2"}, 8ULL << 30,
	                  std::string("proxy.example:3128"));
	std::vector<TraceFieldList> events = capture.eventsOfType("ProgramStart");
	ASSERT_EQ(events.size(), size_t(1));
	const TraceFieldList& event = events[0];
	ASSERT_EQ(TraceEventCapture::field(event, "CommandLine"), "backup_agent -k " + longWord + " --tls-password ***");
	ASSERT_EQ(TraceEventCapture::field(event, "Version"), std::string("7.3.63"));
	ASSERT_EQ(TraceEventCapture::field(event, "PackageName"), std::string("7.3"));
	ASSERT_EQ(TraceEventCapture::field(event, "MemoryLimit"), std::string("8589934592"));
	ASSERT_EQ(TraceEventCapture::field(event, "Proxy"), std::string("proxy.example:3128"));
	co_return Void();
}
