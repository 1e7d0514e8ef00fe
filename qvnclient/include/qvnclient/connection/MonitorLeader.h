// Leader monitoring: one monitor per coordinator follows that coordinator's nominee
// (monitorNominee), the nominees are weighed into one leader (chooseLeader), and a generation per
// connection string follows forwards, writes a string reached through a forward back into the
// client's record and publishes the leader's serialized interface. The management, status and
// worker-listing code start it through monitorLeader; the client-information paths reuse the
// nominee monitors and the choice.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flow/actor/AsyncVar.h"
#include "flow/actor/Future.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"
#include "qvnclient/connection/IClusterConnectionRecord.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnclient/interfaces/ClusterInterface.h"
#include "qvnclient/interfaces/LeaderInfo.h"

// Across coordinators a leader is named by its change id with the top 7 bits cleared.
constexpr uint64_t leaderChangeIdMask = 0x01FFFFFFFFFFFFFF;

// What one generation hands the next: whether a leader (not a forward) was ever reached, and the
// record whose coordinators to ask: the client's own or one made for a forwarded string.
struct MonitorLeaderInfo {
	bool connectedOnce = false;
	Reference<IClusterConnectionRecord> intermediateConnRecord;

	MonitorLeaderInfo() = default;
	explicit MonitorLeaderInfo(Reference<IClusterConnectionRecord> record) : intermediateConnRecord(record) {}
};

// Whether two answers of one coordinator name the same nominee: both absent, or equal change ids
// (all 128 bits; the rest of the record is not compared).
bool sameNominee(const Optional<LeaderInfo>& a, const Optional<LeaderInfo>& b);

// The first forward in slot order; else the nominee of the longest run of equal masked change ids
// (ties to the smaller id). The flag: a forward, or a run longer than half of all slots (absent
// ones counted). Absent when no slot holds a nominee.
Optional<std::pair<LeaderInfo, bool>> chooseLeader(const std::vector<Optional<LeaderInfo>>& nominees);

// Keeps `*nominee` equal to `coordinator`'s current nominee, asking again as soon as an answer is
// handled, and fires `nomineeChange` after each change. After a forward it waits for ever. Never
// ends with a value; the trigger and the slot belong to the caller and must outlive it.
Future<Void> monitorNominee(Key clusterKey, ClientLeaderRegInterface coordinator, AsyncTrigger* nomineeChange,
                            Optional<LeaderInfo>* nominee);

// One generation over the coordinators of `info.intermediateConnRecord`; ready only when the
// chosen nominee forwards, with the intermediate record for the forwarded string.
Future<MonitorLeaderInfo> monitorLeaderOneGeneration(Reference<IClusterConnectionRecord> connRecord,
                                                     Reference<AsyncVar<Value>> serializedLeader,
                                                     MonitorLeaderInfo info);

// Generations for ever, each on what the previous one handed over.
Future<Void> monitorLeaderInternal(Reference<IClusterConnectionRecord> connRecord,
                                   Reference<AsyncVar<Value>> serializedLeader);

// Keeps `outKnownLeader` set to the cluster controller's interface named by the leader of
// `connRecord`'s coordinators; ends, with its error, as soon as the monitoring or the decoding
// ends.
Future<Void> monitorLeader(Reference<IClusterConnectionRecord> connRecord,
                           Reference<AsyncVar<Optional<ClusterInterface>>> outKnownLeader);
