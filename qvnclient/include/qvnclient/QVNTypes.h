// The client's basic data types in one include: keys and values, ranges, selectors, mutations,
// versions, range results and limits, log tags, localities, storage engines and named flags.
#pragma once

#include "qvnclient/ClientBooleanParams.h"
#include "qvnclient/Key.h"
#include "qvnclient/KeyRange.h"
#include "qvnclient/KeySelector.h"
#include "qvnclient/KeyValueStoreType.h"
#include "qvnrpc/LocalityData.h"
#include "qvnclient/Mutation.h"
#include "qvnclient/RangeResult.h"
#include "qvnclient/Tag.h"
#include "qvnclient/Version.h"
