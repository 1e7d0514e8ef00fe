// The raw client's requests.
#include "RawClusterClient.h"

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnclient/interfaces/OpenDatabaseCoordRequest.h"

namespace testcluster {

RawCommit& RawCommit::set(const std::string& key, const std::string& value) {
	types.push_back(MutationRef::SetValue);
	params.emplace_back(key, value);
	return *this;
}

RawCommit& RawCommit::atomic(MutationRef::Type type, const std::string& key, const std::string& operand) {
	types.push_back(type);
	params.emplace_back(key, operand);
	return *this;
}

RawCommit& RawCommit::clear(const std::string& begin, const std::string& end) {
	types.push_back(MutationRef::ClearRange);
	params.emplace_back(begin, end);
	return *this;
}

RawCommit& RawCommit::read(const std::string& begin, const std::string& end) {
	reads.emplace_back(begin, end);
	return *this;
}

CommitTransactionRequest RawCommit::request() const {
	CommitTransactionRequest request;
	Arena& arena = request.arena;
	CommitBodyRef& body = request.transaction;
	body.readSnapshot = snapshot;
	body.firstFlag = reportConflicts;
	body.secondFlag = lockAware;
	for (const auto& [begin, end] : reads)
		body.readConflictRanges.push_back(arena, KeyRangeRef(StringRef(arena, StringRef(begin)), StringRef(arena, StringRef(end))));
	for (size_t i = 0; i < types.size(); ++i) {
		const StringRef p1(arena, StringRef(params[i].first)), p2(arena, StringRef(params[i].second));
		body.mutations.push_back(arena, MutationRef(types[i], p1, p2));
		// A versionstamped key conflicts nowhere known in advance; clears cover their range.
		if (types[i] == MutationRef::SetVersionstampedKey) continue;
		const StringRef end = types[i] == MutationRef::ClearRange ? p2 : StringRef(arena, StringRef(params[i].first + std::string(1, '\0')));
		body.writeConflictRanges.push_back(arena, KeyRangeRef(p1, end));
	}
	if (!idempotencyId.empty())
		request.idempotencyId = IdempotencyIdRef(StringRef(arena, StringRef(idempotencyId)));
	return request;
}

namespace {

Future<ClientDBInfo> fetchClientInfo(NetworkAddress coordinator, UID known) {
	RequestStream<OpenDatabaseCoordRequest, true> stream(
	    Endpoint(NetworkAddressList{ coordinator, {} }, wellKnownToken(WLTOKEN_CLIENT_INFO)));
	OpenDatabaseCoordRequest request;
	request.knownInfoId = known;
	Future<CachedSerialization<ClientDBInfo>> reply = stream.getReply(request);
	CachedSerialization<ClientDBInfo> info = co_await reply;
	co_return info.read();
}

Future<Optional<LeaderInfo>> fetchLeader(NetworkAddress coordinator, std::string clusterKey, UID known) {
	ClientLeaderRegInterface coordinatorStreams(coordinator);
	Future<Optional<LeaderInfo>> reply =
	    coordinatorStreams.leaderStream.getReply(GetLeaderRequest(Key(StringRef(clusterKey)), known));
	Optional<LeaderInfo> leader = co_await reply;
	co_return leader;
}

Future<Void> refreshInfo(RawClusterClient* client) {
	Future<ClientDBInfo> fetched = client->clientInfo();
	client->info = co_await fetched;
	co_return Void();
}

Future<std::vector<StorageServerInterface>> firstShardServers(Future<GetKeyServerLocationsReply> located) {
	GetKeyServerLocationsReply reply = co_await located;
	co_return reply.results.at(0).second;
}

Future<Optional<std::string>> readValue(Future<std::vector<StorageServerInterface>> servers, std::string key,
                                        Version version) {
	std::vector<StorageServerInterface> team = co_await servers;
	GetValueRequest request;
	request.key = Key(StringRef(key));
	request.version = version;
	Future<GetValueReply> reply = team.at(0).getValue.getReply(request);
	GetValueReply value = co_await reply;
	if (value.error.present()) throw value.error.get();
	if (!value.value.present()) co_return Optional<std::string>();
	co_return Optional<std::string>(value.value.get().toString());
}

} // namespace

Future<ClientDBInfo> RawClusterClient::clientInfo(UID known) const {
	return fetchClientInfo(coordinator, known);
}

Future<Optional<LeaderInfo>> RawClusterClient::leader(std::string clusterKey, UID known) const {
	return fetchLeader(coordinator, std::move(clusterKey), known);
}

Future<Void> RawClusterClient::refresh() {
	return refreshInfo(this);
}

Future<GetReadVersionReply> RawClusterClient::readVersion(int proxy) const {
	GetReadVersionRequest request(SpanContext(), 1, GrvPriority::Default, invalidVersion,
	                              GetReadVersionRequest::PRIORITY_DEFAULT);
	return info.grvProxies[size_t(proxy)].getConsistentReadVersion.getReply(request);
}

Future<CommitID> RawClusterClient::commit(const RawCommit& commit, int proxy) const {
	return info.commitProxies[size_t(proxy)].commit.getReply(commit.request());
}

Future<GetKeyServerLocationsReply> RawClusterClient::locations(std::string begin, Optional<std::string> end, int limit,
                                                               bool reverse, int proxy) const {
	GetKeyServerLocationsRequest request;
	request.begin = KeyRef(request.arena, StringRef(begin));
	if (end.present()) request.end = KeyRef(request.arena, StringRef(end.get()));
	request.limit = limit;
	request.reverse = reverse;
	return info.commitProxies[size_t(proxy)].getKeyServersLocations.getReply(request);
}

Future<std::vector<StorageServerInterface>> RawClusterClient::serversOf(std::string key) const {
	return firstShardServers(locations(key, {}, 1, false));
}

Future<Optional<std::string>> RawClusterClient::get(std::string key, Version version) const {
	return readValue(serversOf(key), key, version);
}

} // namespace testcluster
