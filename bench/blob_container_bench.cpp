// The blob-store container's road against the blob-store client's plainest one, both on the
// in-memory S3 store on loopback: a 64 MiB container file written in 1 MiB appends (cut into
// parts that upload as they fill) and read back through the read-ahead cache, against one PUT and
// one GET of the same 64 MiB object by the same client (goal: at most 2x its time). Reports MiB/s.
#include <benchmark/benchmark.h>

#include <string>

#include "RatioReporter.h"
#include "flow/actor/Actor.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "qvnclient/container/BackupContainerS3BlobStore.h"
#include "qvnclient/s3/S3BlobStore.h"
#include "support/S3Fixture.h"

namespace {

constexpr int fileBytes = 64 << 20;
constexpr int chunkBytes = 1 << 20;

std::string content() {
	std::string s(size_t(fileBytes), '\0');
	for (size_t i = 0; i < s.size(); ++i)
		s[i] = char((i * 2654435761u) >> 11);
	return s;
}

Future<Void> containerRoundTrips(benchmark::State* state) {
	Optional<Error> err;
	try {
		S3FixtureServer s;
		Reference<BackupContainerS3BlobStore> c =
		    BackupContainerS3BlobStore::open(s.url("bench", "bucket=bench"), {}, {}, true).castTo<BackupContainerS3BlobStore>();
		Future<Void> created = c->create();
		co_await created;
		const std::string bytes = content();
		std::string back(bytes.size(), '\0');
		int round = 0;
		for (auto _ : *state) {
			const std::string name = "logs/f" + std::to_string(round++);
			Future<Reference<IBackupFile>> opening = c->writeFile(name);
			Reference<IBackupFile> f = co_await opening;
			for (int at = 0; at < fileBytes; at += chunkBytes) {
				Future<Void> appended = f->append(bytes.data() + at, chunkBytes);
				co_await appended;
			}
			Future<Void> finished = f->finish();
			co_await finished;
			Future<Reference<IAsyncFile>> reading = c->readFile(name);
			Reference<IAsyncFile> in = co_await reading;
			for (int at = 0; at < fileBytes; at += chunkBytes) {
				Future<int> n = in->read(back.data() + at, chunkBytes, at);
				co_await n;
			}
			s.fixture->buckets.clear();
			s.fixture->buckets["bench"];
		}
		if (back != bytes) state->SkipWithError("read back differs");
		state->SetBytesProcessed(state->iterations() * int64_t(fileBytes) * 2);
	} catch (...) {
		err = currentError();
	}
	if (err.present()) state->SkipWithError(err->what());
	g_network->stop();
	co_return Void();
}

Future<Void> plainRoundTrips(benchmark::State* state) {
	Optional<Error> err;
	try {
		S3FixtureServer s;
		Reference<S3BlobStoreEndpoint> b =
		    S3BlobStoreEndpoint::fromUrl(s.url("bench", "maxps=2147483647"), {}, nullptr, nullptr, nullptr);
		Future<Void> created = b->createBucket("bench");
		co_await created;
		const std::string bytes = content();
		std::string back;
		for (auto _ : *state) {
			Future<Void> put = b->writeEntireFile("bench", "plain", bytes);
			co_await put;
			Future<std::string> get = b->readEntireFile("bench", "plain");
			back = co_await get;
		}
		if (back != bytes) state->SkipWithError("read back differs");
		state->SetBytesProcessed(state->iterations() * int64_t(fileBytes) * 2);
	} catch (...) {
		err = currentError();
	}
	if (err.present()) state->SkipWithError(err->what());
	g_network->stop();
	co_return Void();
}

// A loop runs once; each run of a benchmark gets a network of its own (never freed), which must
// also be the one that connects.
void freshNetwork() {
	g_network = newNet2();
	g_networkConnections = dynamic_cast<INetworkConnections*>(g_network);
}

void BM_BlobContainerWriteRead(benchmark::State& state) {
	freshNetwork();
	Future<Void> done = containerRoundTrips(&state);
	g_network->runLoop();
}

void BM_BlobPlainPutGet(benchmark::State& state) {
	freshNetwork();
	Future<Void> done = plainRoundTrips(&state);
	g_network->runLoop();
}

BENCHMARK(BM_BlobContainerWriteRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlobPlainPutGet)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"Blob container 64 MiB write and read", "BM_BlobContainerWriteRead/iterations:3/real_time",
	                          "BM_BlobPlainPutGet/iterations:3/real_time", 2.0},
	                     });
}
