// Bringing the cluster up (storage servers, a generation of controller and proxies, the
// coordinator, the bootstrap keys) and the test controls that change it.
#include "TestCluster.h"

#include <algorithm>

#include "Roles.h"
#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/TimedActors.h"
#include "flow/util/ProtocolVersion.h"
#include "qvnclient/config/DatabaseConfiguration.h"
#include "qvnclient/keys/KeyServers.h"
#include "qvnclient/keys/ServerList.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/types/Mutation.h"

namespace testcluster {

namespace {

bool parseNumber(const std::string& text, double* out) {
	char* end = nullptr;
	*out = std::strtod(text.c_str(), &end);
	return !text.empty() && end == text.c_str() + text.size();
}

// Idle ticks: the committed version follows the clock, old history goes.
Future<Void> tickClock(ClusterCore* core) {
	int ticks = 0;
	while (true) {
		Future<Void> tick = delay(0.01);
		co_await tick;
		core->tick();
		if (++ticks % 100 == 0) core->compact();
	}
}

Future<Void> recoverAfterTurn(TestCluster* cluster) {
	Future<Void> turn = delay(0);
	co_await turn;
	cluster->recover();
	co_return Void();
}

} // namespace

Optional<std::string> TestClusterConfig::applyKnob(const std::string& name, const std::string& value) {
	std::string upper = name;
	std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
	double number = 0;
	if (!parseNumber(value, &number) || number < 0) return "invalid value `" + value + "' for --knob-" + name;
	if (upper == "VERSIONS_PER_SECOND") core.versionsPerSecond = int64_t(number);
	else if (upper == "MAX_READ_TRANSACTION_LIFE_VERSIONS") core.maxReadTransactionLifeVersions = int64_t(number);
	else if (upper == "MAX_WRITE_TRANSACTION_LIFE_VERSIONS") core.maxWriteTransactionLifeVersions = int64_t(number);
	else if (upper == "FUTURE_VERSION_DELAY") core.futureVersionDelay = number;
	else if (upper == "VALUE_SIZE_LIMIT") core.valueSizeLimit = int64_t(number);
	else if (upper == "KEY_SIZE_LIMIT") core.keySizeLimit = int64_t(number);
	else if (upper == "TRANSACTION_SIZE_LIMIT") core.transactionSizeLimit = int64_t(number);
	else if (upper == "WATCH_TIMEOUT") watchTimeout = number;
	else if (upper == "MAX_STORAGE_SERVER_WATCHES") maxWatches = int(number);
	else if (upper == "MAX_HELD_POLLS") maxHeldPolls = int(number);
	else if (upper == "COMMIT_BATCH_INTERVAL") commitBatchInterval = number;
	else return "unknown knob `" + name + "'";
	return {};
}

struct TestCluster::Generation {
	ClusterInterface controller;
	std::vector<GrvProxyInterface> grvProxies;
	std::vector<CommitProxyInterface> commitProxies;
	// Declared last: its actors (and the requests they hold) go before the streams.
	ActorCollection actors{ false };
};

TestCluster::TestCluster(TestClusterConfig config, NetworkAddress address)
  : settings(std::move(config)), address(address), clusterCore(std::make_unique<ClusterCore>(settings.core)),
    shards(settings.shardBoundaries, settings.storageServers, settings.replication),
    clusterIdentity(deterministicRandom()->randomUID()), leaderInfo(makeReference<AsyncVar<LeaderInfo>>()),
    dbInfo(makeReference<AsyncVar<ClientDBInfo>>()) {}

TestCluster::~TestCluster() = default;

std::string TestCluster::connectionString() const {
	return settings.clusterKey + "@" + address.toString();
}

const ClusterInterface& TestCluster::controller() const {
	return generation->controller;
}

void TestCluster::start() {
	storageState = std::vector<StorageState>(size_t(settings.storageServers));
	for (int i = 0; i < settings.storageServers; ++i) {
		StorageServerInterface ssi(deterministicRandom()->randomUID());
		const std::string zone = "zone" + std::to_string(i);
		ssi.locality = LocalityData(Optional<Key>(Key(StringRef("process" + std::to_string(i)))),
		                            Optional<Key>(Key(StringRef(zone))), Optional<Key>(Key(StringRef(zone))),
		                            Optional<Key>(Key(StringRef("dc" + std::to_string(i)))));
		ssi.acceptingRequests = true;
		ssi.initEndpoints();
		storageServers.push_back(ssi);
	}
	for (int i = 0; i < settings.storageServers; ++i)
		startStorageServer(this, i, storageServers[size_t(i)], storageActors);
	coordinator = std::make_unique<CoordinatorStreams>();
	startGeneration();
	startCoordinator(this, *coordinator, coordinatorActors);

	// The bootstrap keys: configuration, coordinators, servers and their tags, the shard map.
	std::vector<std::pair<std::string, Optional<std::string>>> rows;
	const std::string replicas = std::to_string(std::min(settings.replication, settings.storageServers));
	const std::pair<const char*, std::string> conf[] = {
		{ "initialized", "" },         { "log_anti_quorum", "0" },
		{ "log_engine", "2" },         { "log_replicas", "1" },
		{ "storage_engine", "1" },     { "storage_replicas", replicas },
		{ "tenant_mode", "0" },        { "commit_proxies", std::to_string(settings.commitProxies) },
		{ "grv_proxies", std::to_string(settings.grvProxies) },
	};
	for (const auto& [name, value] : conf)
		rows.emplace_back(configKey(StringRef(std::string_view(name))).toString(), value);
	rows.emplace_back(coordinatorsKey.toString(), connectionString());
	for (int i = 0; i < settings.storageServers; ++i) {
		const StorageServerInterface& ssi = storageServers[size_t(i)];
		rows.emplace_back(encodeServerListKey(ssi.id()).toString(), encodeServerListValue(ssi).toString());
		rows.emplace_back(encodeServerTagKey(ssi.id()).toString(), encodeServerTagValue(storageTag(i)).toString());
	}
	commitSystemRows(rows);
	publishShardMap();
	ticker = tickClock(clusterCore.get());
}

void TestCluster::startGeneration() {
	auto next = std::make_unique<Generation>();
	next->controller.initEndpoints();
	for (int i = 0; i < settings.grvProxies; ++i) {
		GrvProxyInterface proxy;
		proxy.processId = Key(StringRef("grv" + std::to_string(i)));
		proxy.initEndpoints();
		next->grvProxies.push_back(proxy);
	}
	for (int i = 0; i < settings.commitProxies; ++i) {
		CommitProxyInterface proxy;
		proxy.processId = Key(StringRef("commit" + std::to_string(i)));
		proxy.initEndpoints();
		next->commitProxies.push_back(proxy);
	}
	for (int i = 0; i < settings.grvProxies; ++i) startGrvProxy(this, i, next->grvProxies[size_t(i)], next->actors);
	for (int i = 0; i < settings.commitProxies; ++i)
		startCommitProxy(this, i, next->commitProxies[size_t(i)], next->actors);
	startController(this, next->controller, next->actors);
	generation = std::move(next);

	ClientDBInfo info;
	info.grvProxies = generation->grvProxies;
	info.commitProxies = generation->commitProxies;
	info.id = deterministicRandom()->randomUID();
	info.clusterId = clusterIdentity;
	info.clusterType = ClusterType::STANDALONE;
	dbInfo->set(info);

	currentLeader = LeaderInfo(deterministicRandom()->randomUID(),
	                           ClusterControllerClientInterface{ generation->controller }.toSerializedInfo());
	leaderInfo->set(currentLeader);
}

void TestCluster::recover() {
	// The old generation's actors go first, then its streams: held requests see broken_promise
	// and held commits never apply.
	generation.reset();
	startGeneration();
}

void TestCluster::recoverSoon() {
	pendingRecovery = recoverAfterTurn(this);
}

void TestCluster::forward(const std::string& connectionString) {
	currentLeader = LeaderInfo(deterministicRandom()->randomUID(), Value(StringRef(connectionString)), true);
	leaderInfo->set(currentLeader);
}

void TestCluster::setLocked(bool locked) {
	clusterCore->locked = locked;
}

void TestCluster::jumpVersion(int64_t versions) {
	clusterCore->jumpVersion(versions);
}

void TestCluster::commitSystemRows(const std::vector<std::pair<std::string, Optional<std::string>>>& rows) {
	CoreTransaction tr;
	tr.readSnapshot = clusterCore->readVersion();
	tr.lockAware = true;
	tr.internal = true;
	for (const auto& [key, value] : rows) {
		if (value.present()) tr.mutations.push_back({ MutationRef::SetValue, key, value.get() });
		else tr.mutations.push_back({ MutationRef::ClearRange, key, key + std::string(1, '\0') });
		tr.writeConflicts.push_back({ key, key + std::string(1, '\0') });
	}
	const std::vector<CoreCommitResult> results = clusterCore->commitBatch({ tr });
	ASSERT(results[0].error == 0);
}

std::vector<std::pair<std::string, Optional<std::string>>> TestCluster::shardMapRows() const {
	std::vector<std::pair<std::string, Optional<std::string>>> rows;
	const RangeResult noTags; // servers by id
	for (const Shard& shard : shards.shards()) {
		std::vector<UID> team;
		for (int server : shard.servers) team.push_back(storageServers[size_t(server)].id());
		rows.emplace_back(encodeKeyServersKey(StringRef(shard.begin)).toString(),
		                  encodeKeyServersValue(noTags, team, {}).toString());
	}
	rows.emplace_back(encodeKeyServersKey(StringRef(std::string(ShardMap::keySpaceEnd))).toString(),
	                  encodeKeyServersValue(noTags, {}, {}).toString());
	return rows;
}

// The whole map in one commit: the old boundaries are cleared first.
void TestCluster::publishShardMap() {
	CoreTransaction tr;
	tr.readSnapshot = clusterCore->readVersion();
	tr.lockAware = true;
	tr.internal = true;
	tr.mutations.push_back({ MutationRef::ClearRange, keyServersKeys.begin.toString(), keyServersKeys.end.toString() });
	tr.writeConflicts.push_back({ keyServersKeys.begin.toString(), keyServersKeys.end.toString() });
	for (auto& [key, value] : shardMapRows()) tr.mutations.push_back({ MutationRef::SetValue, key, value.get() });
	const std::vector<CoreCommitResult> results = clusterCore->commitBatch({ tr });
	ASSERT(results[0].error == 0);
}

bool TestCluster::splitShard(const std::string& key) {
	if (!shards.split(key)) return false;
	publishShardMap();
	return true;
}

void TestCluster::moveShard(const std::string& key, std::vector<int> servers) {
	shards.move(key, std::move(servers));
	publishShardMap();
}

void TestCluster::setStorageState(int server, bool stalled, bool failed) {
	StorageState& state = storageState[size_t(server)];
	state.stalled = stalled;
	state.failed = failed;
	state.restored.trigger();
}

void TestCluster::addFault(FaultRule rule) {
	faults.push_back(std::move(rule));
}

void TestCluster::clearFaults() {
	faults.clear();
}

void TestCluster::releaseHeld() {
	released.trigger();
}

Optional<FaultRule> TestCluster::takeFault(const std::string& role, int index, const std::string& stream) {
	for (auto it = faults.begin(); it != faults.end(); ++it) {
		if (it->role != role || (it->index >= 0 && it->index != index) || (!it->stream.empty() && it->stream != stream))
			continue;
		FaultRule rule = *it;
		if (--it->count <= 0) faults.erase(it);
		return rule;
	}
	return {};
}

void TestCluster::countRequest(const std::string& role, const std::string& stream, std::string summary) {
	const std::string name = role + "/" + stream;
	++counts[name];
	lastRequests[name] = std::move(summary);
}

int64_t TestCluster::requestCount(const std::string& role, const std::string& stream) const {
	auto it = counts.find(role + "/" + stream);
	return it == counts.end() ? 0 : it->second;
}

std::string TestCluster::lastRequest(const std::string& role, const std::string& stream) const {
	auto it = lastRequests.find(role + "/" + stream);
	return it == lastRequests.end() ? std::string() : it->second;
}

} // namespace testcluster
