// The key ranges a backup takes when none are named: every normal key, then the system ranges
// that a restore of the whole database needs back.
#pragma once

#include <vector>

#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "qvnclient/types/KeyRange.h"

// Tenants, the metacluster registration key, tag quotas and blob ranges, in that order.
const std::vector<KeyRange>& getSystemBackupRanges();
// Appends (copies) the normal keys ["", "\xff") and then each system backup range.
void addDefaultBackupRanges(Standalone<VectorRef<KeyRangeRef>>& ranges);
