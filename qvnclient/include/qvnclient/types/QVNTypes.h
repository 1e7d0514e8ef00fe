// The client's basic data types in one include: keys and values, ranges, selectors, mutations,
// versions, range results and limits, log tags, localities, storage engines and named flags.
#pragma once

#include "qvnclient/types/ClientBooleanParams.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/KeySelector.h"
#include "qvnclient/types/KeyValueStoreType.h"
#include "qvnrpc/replication/LocalityData.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/types/RangeResult.h"
#include "qvnclient/types/Tag.h"
#include "qvnclient/types/Version.h"
