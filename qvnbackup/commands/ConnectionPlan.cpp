// The connections of each program and command.
#include "qvnbackup/commands/ConnectionPlan.h"

ConnectionPlan connectionPlanFor(ProgramType kind, int command, const CommandLineSettings& s) {
	ConnectionPlan plan;
	switch (kind) {
	case ProgramType::BACKUP_AGENT:
		plan.cluster = true;
		break;
	case ProgramType::DR_AGENT:
		plan.cluster = plan.source = plan.sourceRequired = true;
		break;
	case ProgramType::DR_TOOL:
		plan.cluster = plan.source = true;
		// Aborting only the destination needs no source by name; an empty one still goes
		// through the default cluster-file lookup.
		plan.sourceRequired = !(DrCommand(command) == DrCommand::ABORT && s.destinationOnly);
		break;
	case ProgramType::BACKUP_TOOL:
		switch (BackupCommand(command)) {
		case BackupCommand::EXPIRE:
			plan.traceFile = true;
			plan.cluster = !s.expireBeforeTimestamp.empty() || !s.restorableAfterTimestamp.empty();
			break;
		case BackupCommand::DESCRIBE:
			plan.traceFile = true;
			plan.cluster = s.versionTimestamps;
			break;
		case BackupCommand::DELETE:
		case BackupCommand::LIST:
		case BackupCommand::QUERY:
		case BackupCommand::DUMP:
			plan.traceFile = true;
			break;
		case BackupCommand::UNKNOWN:
			break;
		default:
			plan.cluster = true;
			break;
		}
		break;
	default:
		break;
	}
	return plan;
}
