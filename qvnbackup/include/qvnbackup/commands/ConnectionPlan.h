// What a run needs before its command or agent starts: its own trace file (commands that never
// create a database), the cluster (the "-C" file, for DR tools the "-d" file), the DR source
// cluster and whether that source must be named. Restore tools open their destination by their
// own rules (checkRestoreDestination) and are not covered here.
#pragma once

#include "qvnbackup/options/CommandLineSettings.h"
#include "qvnbackup/options/ProgramKind.h"

struct ConnectionPlan {
	bool traceFile = false;
	bool cluster = false;
	bool source = false;
	bool sourceRequired = false;

	bool operator==(const ConnectionPlan&) const = default;
};

// `command` is a value of the kind's command enumeration (0 for the agents).
ConnectionPlan connectionPlanFor(ProgramType kind, int command, const CommandLineSettings& settings);
