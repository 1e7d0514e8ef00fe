// Client-information monitoring: how an opened database learns its proxies. The coordinators of
// the connection record are asked in turn for the cluster information; each answer, cut to a
// bounded random subset of the proxies that stays the same while the proxy set does, is published
// in the database's variable. Forwards are followed (the reached string is written back into the
// record), and a string edited into the cluster file is taken up after every coordinator failed.
#pragma once

#include <vector>

#include "flow/actor/AsyncVar.h"
#include "flow/actor/Future.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"
#include "qvnclient/connection/IClusterConnectionRecord.h"
#include "qvnclient/connection/MonitorLeader.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnclient/interfaces/ClientVersionRecord.h"
#include "qvnclient/interfaces/CommitProxyInterface.h"
#include "qvnclient/interfaces/GrvProxyInterface.h"
#include "qvnclient/types/ClientBooleanParams.h"

// Caps the proxy lists of `info` at MAX_COMMIT_PROXY_CONNECTIONS and MAX_GRV_PROXY_CONNECTIONS: a
// longer list is replaced by a random subset, drawn again only when the list of ids changes
// (the last ids and subsets are kept in the four arguments). firstCommitProxy becomes the first
// of a capped commit proxy list.
void traceProxyChanges(ClientDBInfo& info, std::vector<UID>& lastCommitProxyIds,
                       std::vector<CommitProxyInterface>& lastCommitProxySubset, std::vector<UID>& lastGrvProxyIds,
                       std::vector<GrvProxyInterface>& lastGrvProxySubset);

// One generation over the coordinators of `info.intermediateConnRecord`, in an order shuffled once.
// Ready when a reply forwards (the intermediate record for the forwarded string) or when, after a
// full turn of failures, the record's store holds another string naming coordinators (then written
// into the record).
Future<MonitorLeaderInfo> monitorProxiesOneGeneration(Reference<IClusterConnectionRecord> connRecord,
                                                      Reference<AsyncVar<ClientDBInfo>> clientInfo,
                                                      Reference<AsyncVar<Optional<ClientLeaderRegInterface>>> coordinator,
                                                      MonitorLeaderInfo info,
                                                      Reference<SupportedVersionsHolder> supportedVersions, Key logGroup,
                                                      IsInternal isInternal);

// Generations for ever; a change of the record in `connRecord` cancels the running one and starts
// over with connectedOnce false. Sets `clientInfo` after every successful reply and `coordinator`
// before every request, both waking their waiters even when equal. Never ends with a value.
Future<Void> monitorProxies(Reference<AsyncVar<Reference<IClusterConnectionRecord>>> connRecord,
                            Reference<AsyncVar<ClientDBInfo>> clientInfo,
                            Reference<AsyncVar<Optional<ClientLeaderRegInterface>>> coordinator,
                            Reference<SupportedVersionsHolder> supportedVersions, Key logGroup, IsInternal isInternal);
