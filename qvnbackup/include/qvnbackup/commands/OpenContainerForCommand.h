// Opens the backup container a command names, reporting a missing or unusable URL in the same
// words for every command, with the tool's try-help line, before the command does anything.
#pragma once

#include <cstdio>
#include <string>

#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/container/IBackupContainer.h"

// An empty URL: "ERROR: No backup destination was specified.\n" and backup_error. A failed open:
// "ERROR: '<description>' on URL '<url>'" (with ": <reason>" for an invalid URL when one is
// known), then the try-help line naming `programName`, and the open's error again. URLs are
// printed without their credentials.
Reference<IBackupContainer> openBackupContainerForCommand(const std::string& programName, const std::string& url,
                                                          const Optional<std::string>& proxy,
                                                          const Optional<std::string>& encryptionKeyFile,
                                                          std::FILE* err = stderr);
