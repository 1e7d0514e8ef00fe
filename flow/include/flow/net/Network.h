// The event loop as actors see it: INetwork and the process's g_network, task priorities, the
// numbered network globals, and the delay/yield/now helpers. newNet2 makes the real loop
// (Net2.h): ready tasks by priority, timers, socket completions and work handed over from other
// threads, all run on the one network thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "flow/actor/Future.h"
#include "flow/util/Void.h"

// Higher runs first. DefaultYield given to yield or shouldYield stands for the running task's
// own priority. The loop records Zero while it sleeps and the top three for its own phases.
enum class TaskPriority : int32_t {
	Max = 1000000,
	RunLoop = 30000,
	ASIOReactor = 20001,
	RunCycleFunction = 20000,
	// The transport: writing and watching connections, reading and delivering, accept batches.
	WriteSocket = 10000,
	DiskIOComplete = 9900,
	ReadSocket = 9000,
	AcceptSocket = 8950,
	// A client's requests to the coordinators, and a coordinator's well-known streams.
	CoordinatorRequest = 8810,
	Coordination = 8800,
	// Reply promises, unless the sender chose a priority.
	DefaultPromiseEndpoint = 8000,
	DefaultOnMainThread = 7500,
	DefaultDelay = 7010,
	DefaultYield = 7000,
	// Request streams.
	DefaultEndpoint = 5000,
	UnknownEndpoint = 4000,
	Min = 1000,
	Zero = 0,
};

// The numbered slots of getGlobal/setGlobal. The network fills some when it is made; the
// subsystems named set and read the others.
enum NetworkGlobal : int {
	GlobalFailureMonitor = 0,
	GlobalTransport = 1,
	GlobalMetricCollection = 2,
	GlobalNetworkConnections = 3,
	GlobalLocalAddressFunction = 4,
	GlobalFileSystem = 5,
	GlobalEventService = 6,
	GlobalEventFD = 7,
	// A plain void() function the loop calls at the start of every turn; read once at start.
	GlobalRunCycleFunction = 8,
	GlobalDiskRequestTimedOut = 9,
	GlobalBlobCredentialFiles = 10,
	GlobalLocalAddressesFunction = 11,
	// A bool* the transport sets at its creation: whether the process only opens connections.
	GlobalIsClient = 12,
	GlobalChaosCounters = 15,
	GlobalDiskFailureInjector = 16,
	GlobalBitFlipper = 17,
	GlobalTokenCache = 19,
	GlobalMetricRegistry = 20,
	NetworkGlobalCount = 21,
};

struct NetworkAddress;
class TLSConfig;

class INetwork {
public:
	// How far initTLS has set the network's TLS up; states only increase.
	enum class ETLSInitState : int32_t { NONE = 0, CONFIG = 1, CONNECT = 2, LISTEN = 3 };

	// The loop's time in seconds, read once per turn of the loop; any thread may read it.
	virtual double now() const = 0;
	// Wall-clock seconds, read at the call.
	virtual double timer() const = 0;
	// Monotonic seconds, read at the call, offset to read like wall-clock seconds.
	virtual double monotonicTimer() const = 0;

	// Ready on a later turn once `seconds` have passed since now(); 4e12 s or more never.
	virtual Future<Void> delay(double seconds, TaskPriority priority) = 0;
	virtual Future<Void> delayInOrder(double seconds, TaskPriority priority) { return delay(seconds, priority); }
	// Ready at once unless higher-priority work waits or the turn's budget is spent.
	virtual Future<Void> yield(TaskPriority priority) = 0;
	virtual bool shouldYield(TaskPriority priority) = 0;
	virtual TaskPriority getCurrentPriority() const = 0;
	virtual void setCurrentPriority(TaskPriority priority) = 0;

	// Network thread (or before the loop starts). An id outside the table reads as null.
	virtual void* getGlobal(int id) const;
	// An id outside the table fails an assertion.
	virtual void setGlobal(int id, void* value);

	// Any thread: ends the loop after the turn in progress. Pending tasks and timers are
	// dropped unrun and unfailed: their waiters never resume.
	virtual void stop() = 0;
	// Any thread: `callback` runs on the network thread once the loop has ended, after those
	// added before it.
	virtual void addStopCallback(std::function<void()> callback) = 0;
	virtual bool isSimulated() const = 0;
	// Any thread: whether the caller is the thread running this loop.
	virtual bool runsOnNetworkThread() const = 0;
	// Any thread: sends Void to `signal` on the network thread as a task of `priority`. After
	// stop() the promise is not taken: the caller keeps it and its dropping breaks it.
	virtual void onMainThread(Promise<Void>&& signal, TaskPriority priority) = 0;
	// Runs the loop on the calling thread, which becomes the network thread, until stop().
	virtual void runLoop() = 0;
	// True for the first caller only, and false once the loop has started.
	virtual bool claimRun() = 0;

	// Network thread: loads the TLS configuration the first time and starts the handshake
	// threads `target` needs (CONNECT for outgoing TLS, LISTEN for accepting it). A network
	// without TLS does nothing.
	virtual void initTLS(ETLSInitState target = ETLSInitState::CONFIG);
	// The configuration initTLS loads; settings made before the first TLS use count. A network
	// without TLS throws unsupported_operation.
	virtual TLSConfig& getTLSConfig();
	// Free and total bytes of the file system holding the directory (the platform's answer).
	virtual void getDiskBytes(const std::string& directory, int64_t& free, int64_t& total);
	// Whether the address's IP belongs to this host. A network without sockets throws
	// unsupported_operation.
	virtual bool hostOwnsAddress(const NetworkAddress& address);
	// Names the network's time-series metrics, so that the process's metric collection records
	// them; called once trace output is open. A network without metrics has nothing to name.
	virtual void startMetrics() {}

protected:
	~INetwork() = default;

private:
	std::array<void*, NetworkGlobalCount> globals{};
};

// The process's event loop; null until one is made.
extern INetwork* g_network;

// Makes the process's network object; the caller stores it in g_network. TLS connections and
// listeners use `tlsConfig` (the first form: an empty one, so the environment and defaults).
INetwork* newNet2(bool useThreadPool = false, bool useMetrics = false);
INetwork* newNet2(const TLSConfig& tlsConfig, bool useThreadPool = false, bool useMetrics = false);

inline double now() {
	return g_network->now();
}
inline Future<Void> delay(double seconds, TaskPriority priority = TaskPriority::DefaultDelay) {
	return g_network->delay(seconds, priority);
}
inline Future<Void> yield(TaskPriority priority = TaskPriority::DefaultYield) {
	return g_network->yield(priority);
}
