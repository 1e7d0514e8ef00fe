// The sampling profiler: timer, SIGPROF handler, double-buffered samples and the profile file.
#include "flow/profile/Profiler.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "flow/actor/Actor.h"
#include "flow/platform/Backtrace.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/util/Reference.h"
#include "flow/trace/Trace.h"

namespace {

constexpr uint64_t headerMark = 257;
constexpr uint64_t moduleRecordKind = 1;
constexpr uint64_t segmentRecordKind = 2;
constexpr uint64_t sampleEndMark = ~uint64_t(0);
// 800,000 bytes per buffer; appends beyond it are dropped, so the handler never allocates.
constexpr size_t bufferWords = 100000;
constexpr int maxFrames = 256;
constexpr int defaultPeriodMicroseconds = 2000;
// timer_settime takes at most 999,999,999 ns per field.
constexpr int64_t maxPeriodMicroseconds = 999999;

// The profile file, written with stdio on the network thread.
class ProfileOutputFile : public ThreadUnsafeReferenceCounted<ProfileOutputFile> {
public:
	explicit ProfileOutputFile(const std::string& name) : file(fopen(name.c_str(), "wb")), openErrno(errno) {}
	~ProfileOutputFile() {
		if (file) fclose(file);
	}

	Future<Void> write(const void* data, int64_t length, int64_t offset) {
		ASSERT(isOpen());
		fseeko(file, offset, SEEK_SET);
		if (fwrite(data, 1, length, file) != size_t(length)) throw io_error();
		return Void();
	}
	// The file was truncated when it was opened.
	Future<Void> truncate(int64_t size) {
		ASSERT(size == 0);
		return Void();
	}
	Future<Void> flush() {
		ASSERT(isOpen());
		fflush(file);
		return Void();
	}
	bool isOpen() const { return file != nullptr; }
	int openError() const { return openErrno; }

private:
	FILE* file;
	int openErrno;
};

void traceUnixFailure(BaseTraceEvent&& event, int err) {
	errno = err;
	event.detailUnixError();
}

struct SignalHandlerClosure {
	void (*function)(int signal, siginfo_t* info, void* context, void* userData);
	void* userData;
};

std::atomic<bool> samplingInProgress{false};
// The closure of the running profiler's timer; a SIGPROF carrying anything else is not ours.
std::atomic<const SignalHandlerClosure*> activeClosure{nullptr};
// The handler ours replaced (the stall profiler's, say); other SIGPROFs go to it.
struct sigaction replacedHandler;

void chainToReplacedHandler(int signal, siginfo_t* info, void* context) {
	if (replacedHandler.sa_flags & SA_SIGINFO) {
		if (replacedHandler.sa_sigaction) replacedHandler.sa_sigaction(signal, info, context);
	} else if (replacedHandler.sa_handler != SIG_DFL && replacedHandler.sa_handler != SIG_IGN) {
		replacedHandler.sa_handler(signal);
	}
	// The default action would end the process: a stray SIGPROF is ignored instead.
}

void dispatchSignalClosure(int signal, siginfo_t* info, void* context) {
	const SignalHandlerClosure* closure = activeClosure.load(std::memory_order_relaxed);
	if (closure && info && info->si_code == SI_TIMER && info->si_value.sival_ptr == closure)
		closure->function(signal, info, context, closure->userData);
	else
		chainToReplacedHandler(signal, info, context);
}

pid_t kernelThreadId() {
	return pid_t(syscall(SYS_gettid));
}

void writeWord(BinaryWriter& writer, uint64_t word) {
	writer.serializeBytes(&word, sizeof(word));
}
void writeU32(BinaryWriter& writer, uint32_t value) {
	writer.serializeBytes(&value, sizeof(value));
}

// One module record per loaded object, each followed by its segment records.
int writeModuleRecord(dl_phdr_info* info, size_t, void* data) {
	BinaryWriter& writer = *static_cast<BinaryWriter*>(data);
	writeWord(writer, moduleRecordKind);
	writeWord(writer, info->dlpi_addr);
	uint32_t nameLength = info->dlpi_name ? strlen(info->dlpi_name) : 0;
	writeU32(writer, nameLength);
	writer.serializeBytes(info->dlpi_name, nameLength);
	for (int i = 0; i < info->dlpi_phnum; ++i) {
		const ElfW(Phdr)& segment = info->dlpi_phdr[i];
		writeWord(writer, segmentRecordKind);
		writeU32(writer, segment.p_type);
		writeU32(writer, segment.p_flags);
		for (uint64_t field : {uint64_t(segment.p_offset), uint64_t(segment.p_vaddr), uint64_t(segment.p_paddr),
		                       uint64_t(segment.p_filesz), uint64_t(segment.p_memsz), uint64_t(segment.p_align)})
			writeWord(writer, field);
	}
	return 0;
}

void writeHeader(BinaryWriter& writer, int period) {
	writeWord(writer, headerMark);
	writeWord(writer, uint64_t(int64_t(period) * 1000));
	// The stack walker may walk the loaded objects too: no samples while their lock is held.
	bool enabled = isThreadProfilingEnabled();
	setThreadProfilingEnabled(false);
	dl_iterate_phdr(writeModuleRecord, &writer);
	setThreadProfilingEnabled(enabled);
	writeWord(writer, 0);
	while (writer.getLength() % 8)
		writer.serializeBytes("", 1);
}

class Profiler {
public:
	Profiler(int period, const std::string& outputFileName, INetwork* network)
	    : signalClosure{&Profiler::sampleTrampoline, this}, headerWriter(Unversioned()), network(network) {
		writerActor = profile(this, period, outputFileName);
	}

	~Profiler() {
		sigprocmask(SIG_BLOCK, &profilingSignals, nullptr);
		if (timerCreated) timer_delete(samplingTimer);
		if (handlerInstalled) {
			activeClosure.store(nullptr);
			sigaction(SIGPROF, &replacedHandler, nullptr);
		}
		writerActor = Future<Void>();
		sigprocmask(SIG_UNBLOCK, &profilingSignals, nullptr);
	}

private:
	static void sampleTrampoline(int, siginfo_t*, void*, void* self) { static_cast<Profiler*>(self)->takeSample(); }

	static Future<Void> profile(Profiler* self, int period, std::string outputFileName);

	// Signal context: no allocation, no locks, no I/O.
	void takeSample() {
		if (samplingInProgress.exchange(true)) return;
		if (isThreadProfilingEnabled()) {
			append(std::bit_cast<uint64_t>(platformTimer()));
			int frames = captureBacktrace(stackAddresses, maxFrames);
			for (int i = 0; i < frames; ++i)
				append(reinterpret_cast<uintptr_t>(stackAddresses[i]));
			append(sampleEndMark);
		}
		samplingInProgress.store(false);
	}
	void append(uint64_t word) {
		if (outputBuffer->size() < outputBuffer->capacity()) outputBuffer->push_back(word);
	}

	bool installHandler() {
		struct sigaction action = {};
		action.sa_sigaction = dispatchSignalClosure;
		action.sa_flags = SA_SIGINFO;
		sigemptyset(&action.sa_mask);
		activeClosure.store(&signalClosure);
		handlerInstalled = sigaction(SIGPROF, &action, &replacedHandler) == 0;
		return handlerInstalled;
	}

	void* stackAddresses[maxFrames];
	SignalHandlerClosure signalClosure;
	std::vector<uint64_t> buffers[2];
	std::vector<uint64_t>* outputBuffer = &buffers[0];
	Future<Void> writerActor;
	sigset_t profilingSignals;
	BinaryWriter headerWriter;
	INetwork* network;
	timer_t samplingTimer;
	bool timerCreated = false;
	bool handlerInstalled = false;
};

Future<Void> Profiler::profile(Profiler* self, int period, std::string outputFileName) {
	Reference<ProfileOutputFile> outputFile = makeReference<ProfileOutputFile>(outputFileName);
	if (!outputFile->isOpen()) {
		traceUnixFailure(
		    std::move(TraceEvent(SevWarn, "FailedToOpenProfilingOutputFile").detail("Filename", outputFileName)),
		    outputFile->openError());
		co_return Void();
	}
	// The first walk loads the unwinder, which a signal handler must not do.
	captureBacktrace(self->stackAddresses, maxFrames);
	writeHeader(self->headerWriter, period);

	for (auto& buffer : self->buffers)
		buffer.reserve(bufferWords);
	std::vector<uint64_t>* spareBuffer = &self->buffers[1];

	sigemptyset(&self->profilingSignals);
	sigaddset(&self->profilingSignals, SIGPROF);
	self->installHandler();

	int64_t intervalNanoseconds = int64_t(period) * 1000;
	itimerspec spec = {};
	spec.it_interval.tv_nsec = intervalNanoseconds;
	if (period > 0 && period <= maxPeriodMicroseconds)
		spec.it_value.tv_nsec = nondeterministicRandom()->uniformInt64(int64_t(period) * 500, intervalNanoseconds + 1);

	sigevent event = {};
	event.sigev_notify = SIGEV_THREAD_ID;
	event.sigev_signo = SIGPROF;
	event.sigev_value.sival_ptr = &self->signalClosure;
#ifdef sigev_notify_thread_id
	event.sigev_notify_thread_id = kernelThreadId();
#else
	event._sigev_un._tid = kernelThreadId();
#endif
	if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &self->samplingTimer) != 0) {
		int err = errno;
		traceUnixFailure(TraceEvent(SevWarn, "FailedToCreateProfilingTimer"), err);
		co_return Void();
	}
	self->timerCreated = true;
	// A period whose nanoseconds do not fit a timer field is refused before the products are used.
	if (period < 0 || period > maxPeriodMicroseconds) {
		traceUnixFailure(TraceEvent(SevWarn, "FailedToSetProfilingTimer"), EINVAL);
		co_return Void();
	}
	if (timer_settime(self->samplingTimer, 0, &spec, nullptr) != 0) {
		int err = errno;
		traceUnixFailure(TraceEvent(SevWarn, "FailedToSetProfilingTimer"), err);
		co_return Void();
	}

	int64_t outputOffset = 0;
	co_await outputFile->truncate(0);
	co_await outputFile->write(self->headerWriter.getData(), self->headerWriter.getLength(), outputOffset);
	outputOffset += self->headerWriter.getLength();

	while (true) {
		co_await choose(self->network->delay(1.0, TaskPriority::Min), self->network->delay(2.0, TaskPriority::Max));
		sigprocmask(SIG_BLOCK, &self->profilingSignals, nullptr);
		std::swap(self->outputBuffer, spareBuffer);
		sigprocmask(SIG_UNBLOCK, &self->profilingSignals, nullptr);

		int64_t bytes = int64_t(spareBuffer->size()) * sizeof(uint64_t);
		co_await outputFile->write(spareBuffer->data(), bytes, outputOffset);
		outputOffset += bytes;
		co_await outputFile->flush();
		spareBuffer->clear();
	}
}

std::unique_ptr<Profiler> activeProfiler;

} // namespace

std::string replaceFirst(const std::string& text, const std::string& pattern, const std::string& replacement) {
	std::string result = text;
	if (size_t at = result.find(pattern); at != std::string::npos) result.replace(at, pattern.size(), replacement);
	return result;
}

std::string profileFileName(const std::string& nameTemplate) {
	void* slot = g_network ? g_network->getGlobal(GlobalLocalAddressFunction) : nullptr;
	NetworkAddress address = slot ? reinterpret_cast<LocalAddressFunction>(slot)() : NetworkAddress();
	std::string name = replaceFirst(nameTemplate, "%ADDRESS%", replaceFirst(address.toString(), ":", "."));
	name = replaceFirst(name, "%PID%", std::to_string(getpid()));
	char tid[32];
	snprintf(tid, sizeof(tid), "%llx", (unsigned long long)kernelThreadId());
	return replaceFirst(name, "%TID%", tid);
}

void startProfiling(INetwork* network, Optional<int> period, Optional<StringRef> outputFile) {
	int periodMicroseconds = defaultPeriodMicroseconds;
	if (period.present())
		periodMicroseconds = period.get();
	else if (const char* text = getenv("FLOW_PROFILER_PERIOD"))
		periodMicroseconds = int(strtol(text, nullptr, 10));

	std::string nameTemplate = "profile.bin";
	if (outputFile.present())
		nameTemplate = outputFile.get().toString();
	else if (const char* text = getenv("FLOW_PROFILER_OUTPUT"))
		nameTemplate = text;

	std::string name = profileFileName(nameTemplate);
	if (!activeProfiler) activeProfiler = std::make_unique<Profiler>(periodMicroseconds, name, network);
}

void startProfilingIfRequested(INetwork* network) {
	const char* enabled = getenv("FLOW_PROFILER_ENABLED");
	if (enabled && *enabled) startProfiling(network);
}

void stopProfiling() {
	std::unique_ptr<Profiler> profiler = std::move(activeProfiler);
}
