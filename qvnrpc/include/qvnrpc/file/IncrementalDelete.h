// incrementalDeleteFile: deletes a file's name at once and gives its space back in timed steps,
// truncating the still open file by INCREMENTAL_DELETE_TRUNCATE_AMOUNT bytes, syncing and pausing
// INCREMENTAL_DELETE_INTERVAL seconds per step. The default of IAsyncFileSystem's incremental delete.
#pragma once

#include <cstdint>
#include <string>

#include "flow/actor/Future.h"
#include "flow/util/Void.h"

// Reads the two knobs now and runs to the end even when the returned future is dropped.
Future<Void> incrementalDeleteFile(std::string filename, bool mustBeDurable);
// Works through the process's file system.
Future<Void> incrementalDeleteHelper(std::string filename, bool mustBeDurable, int64_t stepBytes, double stepInterval);
