// The cluster file a command or agent connects through, read and checked before any database
// exists, with the exact messages users see. Creating the database from the record is the
// database client's step.
#pragma once

#include <cstdio>
#include <string>

#include "flow/util/Reference.h"
#include "qvnclient/connection/IClusterConnectionRecord.h"

// Resolves the name (an empty one goes through QVN_CLUSTER_FILE, ./qvn.cluster and the platform
// default) and reads the file. Null after writing the cluster file's error text and a line end.
Reference<IClusterConnectionRecord> openClusterFileForCommand(const std::string& clusterFile, std::FILE* err = stderr);

// A DR source named nowhere, when the command needs one: "ERROR: source cluster file is
// required\n" and false; no default file is looked up then.
bool checkSourceClusterGiven(const std::string& sourceClusterFile, bool required, std::FILE* err = stderr);
