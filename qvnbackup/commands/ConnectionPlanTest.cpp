// Which runs connect to what before they start.
#include "flow/actor/UnitTest.h"
#include "qvnbackup/commands/ConnectionPlan.h"

TEST_CASE("/qvnbackup/commands/connectionPlan") {
	struct Case {
		ProgramType kind;
		int command;
		void (*adjust)(CommandLineSettings&);
		ConnectionPlan plan; // traceFile, cluster, source, sourceRequired
	};
	auto none = [](CommandLineSettings&) {};
	const Case cases[] = {
	    {ProgramType::BACKUP_AGENT, 0, none, {false, true, false, false}},
	    {ProgramType::DR_AGENT, 0, none, {false, true, true, true}},
	    {ProgramType::BACKUP_TOOL, int(BackupCommand::START), none, {false, true, false, false}},
	    {ProgramType::BACKUP_TOOL, int(BackupCommand::TAGS), none, {false, true, false, false}},
	    {ProgramType::BACKUP_TOOL, int(BackupCommand::EXPIRE), none, {true, false, false, false}},
	    {ProgramType::BACKUP_TOOL,
	     int(BackupCommand::EXPIRE),
	     [](CommandLineSettings& s) { s.expireBeforeTimestamp = "2026/01/01.00:00:00+0000"; },
	     {true, true, false, false}},
	    {ProgramType::BACKUP_TOOL,
	     int(BackupCommand::EXPIRE),
	     [](CommandLineSettings& s) { s.restorableAfterTimestamp = "2026/01/01.00:00:00+0000"; },
	     {true, true, false, false}},
	    // Versions alone need no cluster.
	    {ProgramType::BACKUP_TOOL,
	     int(BackupCommand::EXPIRE),
	     [](CommandLineSettings& s) { s.expireBeforeVersion = 5; },
	     {true, false, false, false}},
	    {ProgramType::BACKUP_TOOL, int(BackupCommand::DESCRIBE), none, {true, false, false, false}},
	    {ProgramType::BACKUP_TOOL,
	     int(BackupCommand::DESCRIBE),
	     [](CommandLineSettings& s) { s.versionTimestamps = true; },
	     {true, true, false, false}},
	    {ProgramType::BACKUP_TOOL, int(BackupCommand::QUERY), none, {true, false, false, false}},
	    {ProgramType::BACKUP_TOOL, int(BackupCommand::DUMP), none, {true, false, false, false}},
	    {ProgramType::DR_TOOL, int(DrCommand::ABORT), none, {false, true, true, true}},
	    {ProgramType::DR_TOOL,
	     int(DrCommand::ABORT),
	     [](CommandLineSettings& s) { s.destinationOnly = true; },
	     {false, true, true, false}},
	    {ProgramType::DR_TOOL,
	     int(DrCommand::SWITCH),
	     [](CommandLineSettings& s) { s.destinationOnly = true; },
	     {false, true, true, true}},
	};
	for (const Case& c : cases) {
		CommandLineSettings settings;
		c.adjust(settings);
		ASSERT(connectionPlanFor(c.kind, c.command, settings) == c.plan);
	}
	co_return Void();
}
