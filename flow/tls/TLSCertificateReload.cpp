// The certificate reload and its file watchers, actors on the network thread.
#include "flow/tls/TLSCertificateReload.h"

#include <sys/stat.h>

#include <vector>

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

namespace N2 {

namespace {

// The file's modification time in seconds; io_error when it cannot be examined.
int64_t lastWriteTime(const std::string& fileName) {
	struct stat facts;
	if (::stat(fileName.c_str(), &facts) != 0) throw io_error();
	return int64_t(facts.st_mtime);
}

} // namespace

Future<Void> watchFileForChanges(std::string fileName, AsyncTrigger* fileChanged, const int* intervalSeconds,
                                 const char* errorType) {
	if (fileName.empty()) co_return Void();
	bool firstCheck = true;
	bool checkFailed = false;
	int64_t lastModified = 0;
	for (;;) {
		try {
			int64_t modified = lastWriteTime(fileName);
			if (firstCheck) {
				firstCheck = false;
				lastModified = modified;
				if (std::exchange(checkFailed, false)) fileChanged->trigger();
			} else if (modified != lastModified || checkFailed) {
				lastModified = modified;
				checkFailed = false;
				fileChanged->trigger();
			}
		} catch (...) {
			Error e = currentError();
			if (e.code() != error_code_io_error) throw;
			TraceEvent(SevWarnAlways, errorType).detail("File", fileName);
			checkFailed = true;
		}
		co_await delay(*intervalSeconds);
	}
}

Future<Void> reloadCertificatesOnChange(TLSConfig config, std::function<void()> onPolicyFailure,
                                        AsyncVar<TLSContextRef>* contextVar, Reference<TLSPolicy>* policy) {
	if (FLOW_KNOBS->TLS_CERT_REFRESH_DELAY_SECONDS <= 0) co_return Void();
	while (!g_network->getGlobal(GlobalFileSystem))
		co_await delay(1.0);
	int mismatches = 0;
	AsyncTrigger fileChanged;
	const int* interval = &FLOW_KNOBS->TLS_CERT_REFRESH_DELAY_SECONDS;
	std::vector<Future<Void>> watchers = {
	    watchFileForChanges(config.getCertificatePathSync(), &fileChanged, interval, "TLSCertificateRefreshStatError"),
	    watchFileForChanges(config.getKeyPathSync(), &fileChanged, interval, "TLSKeyRefreshStatError"),
	    watchFileForChanges(config.getCAPathSync(), &fileChanged, interval, "TLSCARefreshStatError"),
	};
	for (;;) {
		co_await fileChanged.onTrigger();
		TraceEvent("TLSCertificateRefreshBegin");
		Optional<Error> failure;
		try {
			// Three small files at most, read at the pace of the polling interval.
			LoadedTLSConfig loaded = config.loadSync();
			TLSContextRef context = makeTLSContext();
			ConfigureSSLContext(loaded, *context);
			*policy = makeReference<TLSPolicy>(loaded, onPolicyFailure);
			TraceEvent("TLSCertificateRefreshSucceeded");
			mismatches = 0;
			contextVar->set(context);
		} catch (...) {
			failure = currentError();
		}
		if (failure) {
			if (failure->code() == error_code_operation_cancelled) throw *failure;
			TraceEvent(SevWarn, "TLSCertificateRefreshMismatch").error(*failure).detail("mismatches", ++mismatches);
		}
	}
}

} // namespace N2
