// The HTTP client and server against the bytes they carry, and the snapshot-manifest codec against
// a general JSON library:
// - a 64 MiB PUT and a 64 MiB GET through HTTP::doRequest to our loopback server, against a raw
//   transfer of the same bytes between two of the network's connections (goal: at least 0.7x the
//   throughput, i.e. at most 1.43x the time);
// - a 64 MiB response sent in 1 KiB chunks against the same body under Content-Length (goal: at
//   most 2x the time);
// - a 100,000-file manifest with key ranges written and read by our codec, against rapidjson
//   parsing and writing the same text (goal: at most 2x).
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Net2.h"
#include "flow/net/Network.h"
#include "qvnclient/container/SnapshotManifest.h"
#include "qvnrpc/file/IRateControl.h"
#include "qvnrpc/http/HTTPServer.h"

namespace {

constexpr int64_t bodyBytes = int64_t(64) << 20;
constexpr int chunkBytes = 1024;
const IPAddress loopback(0x7f000001);

// Appends `bytes` bytes of 'x' to a packet queue, filling whole buffers.
void fillQueue(UnsentPacketQueue* queue, int64_t bytes) {
	static const std::string block(64 * 1024, 'x');
	PacketWriter writer(queue->getWriteBuffer(int(std::min<int64_t>(bytes, int64_t(block.size())))), nullptr);
	for (int64_t left = bytes; left > 0;) {
		const int n = int(std::min<int64_t>(left, int64_t(block.size())));
		writer.serializeBytes(block.data(), n);
		left -= n;
	}
	queue->unsent_last = writer.finish();
}

// The chunked form of a `bytes`-long body in `chunk`-sized pieces, with the head of a raw answer.
std::string chunkedAnswer(int64_t bytes, int chunk) {
	std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
	const std::string piece(size_t(chunk), 'x');
	char size[32];
	std::snprintf(size, sizeof(size), "%x\r\n", chunk);
	for (int64_t left = bytes; left > 0; left -= chunk) {
		text += size;
		text += piece;
		text += "\r\n";
	}
	return text + "0\r\n\r\n";
}

// "/get" answers the body under Content-Length, "/chunked" the same bytes in 1 KiB chunks, anything
// else (the PUT) an empty 200.
class BulkHandler final : public HTTP::IRequestHandler, public ThreadUnsafeReferenceCounted<BulkHandler> {
public:
	Future<Void> serveRequest(Reference<HTTP::IncomingRequest> request,
	                          Reference<HTTP::OutgoingResponse> response) override {
		response->code = 200;
		if (request->resource == "/get") {
			fillQueue(response->data.content, bodyBytes);
			response->data.contentLen = bodyBytes;
		} else if (request->resource == "/chunked") {
			static const std::string answer = chunkedAnswer(bodyBytes, chunkBytes);
			response->raw = true;
			PacketWriter writer(response->data.content->getWriteBuffer(int(answer.size())), nullptr);
			writer.serializeBytes(answer.data(), int(answer.size()));
			response->data.content->unsent_last = writer.finish();
			response->data.contentLen = int64_t(answer.size());
		}
		return Void();
	}
	Reference<HTTP::IRequestHandler> duplicate() override { return makeReference<BulkHandler>(); }
	void addReference() override { ThreadUnsafeReferenceCounted<BulkHandler>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<BulkHandler>::releaseReference(); }
};

Future<Reference<IConnection>> connectTo(NetworkAddress address) {
	Future<Reference<IConnection>> connecting = g_networkConnections->connect(address);
	Reference<IConnection> conn = co_await connecting;
	Future<Void> handshake = conn->connectHandshake();
	co_await handshake;
	co_return conn;
}

Future<Void> oneRequest(Reference<IConnection> conn, std::string verb, std::string resource, int64_t upload,
                        int64_t expectedDownload) {
	UnsentPacketQueue content;
	auto request = makeReference<HTTP::OutgoingRequest>();
	request->verb = verb;
	request->resource = resource;
	if (upload) fillQueue(&content, upload);
	request->data.content = &content;
	request->data.contentLen = upload;
	Reference<IRateControl> unlimited = makeReference<Unlimited>();
	Future<Reference<HTTP::IncomingResponse>> answered =
	    HTTP::doRequest(conn, request, unlimited, nullptr, unlimited);
	Reference<HTTP::IncomingResponse> response = co_await answered;
	ASSERT(response->code == 200 && int64_t(response->data.content.size()) == expectedDownload);
	co_return Void();
}

enum class Exchange { Put, Get, Chunked };

Future<Void> exchanges(Exchange kind, benchmark::State* state) {
	auto server = makeReference<HTTP::SimulatedServer>(UID(1, 1), loopback, 0);
	const NetworkAddress address =
	    server->registerNewServer(makeReference<BulkHandler>(), NetworkAddress(loopback, 0, true, false));
	Reference<IConnection> conn = co_await connectTo(address);
	for (auto _ : *state) {
		Future<Void> done = kind == Exchange::Put ? oneRequest(conn, "PUT", "/put", bodyBytes, 0)
		                    : kind == Exchange::Get ? oneRequest(conn, "GET", "/get", 0, bodyBytes)
		                                            : oneRequest(conn, "GET", "/chunked", 0, bodyBytes);
		co_await done;
	}
	state->SetBytesProcessed(state->iterations() * bodyBytes);
	conn->close();
	server->stop();
	g_network->stop();
	co_return Void();
}

// The queue keeps its last buffer open for more bytes: it is never empty, so count what went.
Future<Void> writeQueue(Reference<IConnection> connection, UnsentPacketQueue* queue) {
	for (int64_t written = 0; written < bodyBytes;) {
		const int n = connection->write(queue->getUnsent(), INT_MAX);
		queue->sent(n);
		written += n;
		if (n == 0) {
			Future<Void> writable = connection->onWritable();
			co_await writable;
		}
	}
	co_return Void();
}

Future<Void> readIntoString(Reference<IConnection> connection, std::string* received) {
	std::vector<uint8_t> buffer(64 * 1024);
	while (int64_t(received->size()) < bodyBytes) {
		const int n = connection->read(buffer.data(), buffer.data() + buffer.size());
		received->append(reinterpret_cast<const char*>(buffer.data()), size_t(n));
		if (n == 0) {
			Future<Void> readable = connection->onReadable();
			co_await readable;
		}
	}
	co_return Void();
}

// The same bytes between two connections of the network, written from a packet queue and read
// into one growing string, as the HTTP readers do.
Future<Void> rawTransfer(benchmark::State* state) {
	Reference<IListener> listener = g_networkConnections->listen(NetworkAddress(loopback, 0));
	Future<Reference<IConnection>> accepted = listener->accept();
	Reference<IConnection> client = co_await g_networkConnections->connect(listener->getListenAddress());
	Reference<IConnection> server = co_await accepted;
	for (auto _ : *state) {
		UnsentPacketQueue queue;
		fillQueue(&queue, bodyBytes);
		std::string received;
		Future<Void> writing = writeQueue(client, &queue);
		Future<Void> reading = readIntoString(server, &received);
		co_await writing;
		co_await reading;
	}
	state->SetBytesProcessed(state->iterations() * bodyBytes);
	g_network->stop();
	co_return Void();
}

// A loop runs once; each run of a benchmark gets a network of its own (never freed), which is also
// the process's factory of connections.
template <class Body>
void onNewNetwork(Body body) {
	g_networkConnections = nullptr;
	g_network = newNet2();
	Future<Void> done = body();
	g_network->runLoop();
	ASSERT(done.isReady() && !done.isError());
}

void BM_RawTransfer(benchmark::State& state) {
	onNewNetwork([&] { return rawTransfer(&state); });
}
void BM_HttpPut(benchmark::State& state) {
	onNewNetwork([&] { return exchanges(Exchange::Put, &state); });
}
void BM_HttpGet(benchmark::State& state) {
	onNewNetwork([&] { return exchanges(Exchange::Get, &state); });
}
void BM_HttpGetChunked(benchmark::State& state) {
	onNewNetwork([&] { return exchanges(Exchange::Chunked, &state); });
}

// 100,000 range files with key ranges, as a large snapshot names them.
struct ManifestInput {
	std::vector<std::string> names;
	std::vector<std::pair<std::string, std::string>> keys;
	ManifestInput() {
		for (int i = 0; i < 100000; ++i) {
			names.push_back("range," + std::to_string(1000000 + i) + ",f" + std::to_string(i) + ",1048576");
			char begin[16], end[16];
			std::snprintf(begin, sizeof(begin), "k%08d", i);
			std::snprintf(end, sizeof(end), "k%08d", i + 1);
			keys.emplace_back(begin, end);
		}
	}
};

const ManifestInput& manifestInput() {
	static const ManifestInput input;
	return input;
}

void BM_ManifestOurCodec(benchmark::State& state) {
	const ManifestInput& input = manifestInput();
	for (auto _ : state) {
		const ManifestText text = encodeManifest(input.names, input.keys, 1 << 30, true);
		const ManifestJson parsed = ManifestJson::parse(text.json);
		benchmark::DoNotOptimize(parsed.members.size());
	}
}

void BM_ManifestRapidJson(benchmark::State& state) {
	const std::string text = encodeManifest(manifestInput().names, manifestInput().keys, 1 << 30, true).json;
	for (auto _ : state) {
		rapidjson::Document document;
		document.Parse(text.c_str(), text.size());
		ASSERT(!document.HasParseError());
		rapidjson::StringBuffer written;
		rapidjson::Writer<rapidjson::StringBuffer> writer(written);
		document.Accept(writer);
		benchmark::DoNotOptimize(written.GetSize());
	}
}

BENCHMARK(BM_RawTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpPut)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpGet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpGetChunked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManifestOurCodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestRapidJson)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"64 MiB PUT", "BM_HttpPut/real_time", "BM_RawTransfer/real_time", 1.43},
	                         {"64 MiB GET", "BM_HttpGet/real_time", "BM_RawTransfer/real_time", 1.43},
	                         {"64 MiB in 1 KiB chunks", "BM_HttpGetChunked/real_time", "BM_HttpGet/real_time", 2.0},
	                         {"100,000-file manifest", "BM_ManifestOurCodec", "BM_ManifestRapidJson", 2.0},
	                     });
}
