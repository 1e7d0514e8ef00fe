// The fixture of the raw-stream tests: a cluster at a test address of this process and a raw
// client of it, with a frozen clock (each commit adds one version) so that versions are exact.
#pragma once

#include <string>
#include <vector>

#include "RawClusterClient.h"
#include "TestCluster.h"
#include "flow/actor/Actor.h"
#include "support/LocalAddressScope.h"
#include "support/TestTransport.h"

namespace testcluster {

// Each fixture takes a port of its own: the tests reseed the random source, so clusters of
// different tests can hand out the same tokens, and what this process's failure monitor learnt
// about one cluster's endpoints must not stick to the next's.
inline NetworkAddress nextClusterAddress() {
	static uint16_t port = 4717;
	return NetworkAddress(IPAddress(0x7F000001), port++);
}

inline TestClusterConfig frozenConfig(int commitProxies = 1, std::vector<std::string> boundaries = { "g", "p" }) {
	TestClusterConfig config;
	config.storageServers = 3;
	config.replication = 1;
	config.commitProxies = commitProxies;
	config.grvProxies = commitProxies;
	config.shardBoundaries = std::move(boundaries);
	config.core.startVersion = 1000;
	config.core.versionsPerSecond = 0;
	config.core.maxReadTransactionLifeVersions = 500;
	config.core.maxWriteTransactionLifeVersions = 500;
	config.core.futureVersionDelay = 0.05;
	config.watchTimeout = 0.2;
	config.maxWatches = 3;
	return config;
}

// A cluster at a test address of this process, and a raw client of it.
struct RawFixture {
	NetworkAddress address;
	LocalAddressScope scope;
	TestCluster cluster;
	RawClusterClient client;

	explicit RawFixture(TestClusterConfig config)
	  : address(nextClusterAddress()), scope((ensureTestTransport(), address)), cluster(std::move(config), address),
	    client(address) {
		cluster.start();
	}
};

inline RawCommit at(Version snapshot) {
	RawCommit commit;
	commit.snapshot = snapshot;
	return commit;
}

template <class T>
Future<int> errorCodeOf(Future<T> f) {
	Optional<Error> err;
	try {
		co_await f;
	} catch (...) {
		err = currentError();
	}
	co_return err.present() ? err->code() : 0;
}

inline std::string bytesOf(std::initializer_list<int> list) {
	std::string out;
	for (int b : list) out.push_back(char(b));
	return out;
}

} // namespace testcluster
