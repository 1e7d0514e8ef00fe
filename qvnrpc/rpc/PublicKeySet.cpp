// PublicKeySet: applying a key set in one synchronous step, one-time loads, and the file watcher
// that reloads on every change of the file's modification time.
#include "qvnrpc/rpc/PublicKeySet.h"

#include <cstring>
#include <filesystem>
#include <string_view>
#include <variant>

#include "flow/actor/Actor.h"
#include "flow/platform/Files.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/file/IAsyncFile.h"
#include "qvnrpc/rpc/JsonWebKeySet.h"

namespace {

AuditEventType audited(const char* type) {
	return AuditEventType{type, int32_t(std::strlen(type)), true};
}

} // namespace

Optional<PublicKey> PublicKeySet::find(StringRef name) const {
	auto i = keys.find(Standalone<StringRef>(name));
	if (i == keys.end()) return {};
	return i->second;
}

void PublicKeySet::apply(StringRef jsonWebKeySet) {
	Optional<JsonWebKeySet> parsed = JsonWebKeySet::parse(jsonWebKeySet);
	if (!parsed.present()) throw pkey_decode_error();
	keys.clear();
	int privateKeys = 0;
	for (const auto& [name, key] : parsed.get().keys) {
		if (const PublicKey* publicKey = std::get_if<PublicKey>(&key))
			keys.emplace(name, *publicKey);
		else
			++privateKeys;
	}
	TraceEvent(SevInfo, audited("AuthzPublicKeySetApply")).detail("NumPublicKeys", keys.size());
	if (privateKeys)
		TraceEvent(SevWarnAlways, "AuthzPublicKeySetContainsPrivateKeys").detail("NumPrivateKeys", privateKeys);
}

void PublicKeySet::loadFile(const std::string& path) {
	if (!fileExists(path)) throw file_not_found();
	std::error_code unreadable;
	const auto statedSize = std::filesystem::file_size(path, unreadable);
	const int64_t size = unreadable ? 0 : int64_t(statedSize);
	if (size < 1) {
		TraceEvent(SevWarn, "AuthzPublicKeySetEmpty").detail("Path", path);
		return;
	}
	if (size > FLOW_KNOBS->PUBLIC_KEY_FILE_MAX_SIZE) throw file_too_large();
	const std::string text = readFileBytes(path, int(size));
	apply(StringRef(text));
}

Future<Void> watchPublicKeyJwksFile(PublicKeySet* self, std::string path) {
	while (!IAsyncFileSystem::filesystem())
		co_await delay(1.0, TaskPriority::DefaultDelay);
	AsyncTrigger changed;
	Future<Void> polling = watchFileForChanges(path, &changed, &FLOW_KNOBS->PUBLIC_KEY_FILE_REFRESH_INTERVAL_SECONDS,
	                                           "AuthzPublicKeySetRefreshStatError");
	while (true) {
		Future<Void> change = changed.onTrigger();
		co_await change;
		Optional<Error> err;
		try {
			Future<Reference<IAsyncFile>> opening =
			    IAsyncFileSystem::filesystem()->open(path, IAsyncFile::OPEN_READONLY | IAsyncFile::OPEN_UNCACHED, 0);
			Reference<IAsyncFile> file = co_await opening;
			Future<int64_t> sizing = file->size();
			const int64_t size = co_await sizing;
			if (size > FLOW_KNOBS->PUBLIC_KEY_FILE_MAX_SIZE) throw file_too_large();
			if (size < 1) {
				TraceEvent(SevWarn, "AuthzPublicKeySetEmpty").suppressRepeatsFor(60).detail("Path", path);
				continue;
			}
			std::string text(size_t(size), '\0');
			Future<int> reading = file->read(text.data(), int(size), 0);
			const int read = co_await reading;
			self->apply(StringRef(reinterpret_cast<const uint8_t*>(text.data()), read));
			self->refreshErrors = 0;
		} catch (...) {
			Error e = currentError();
			if (e.code() == error_code_operation_cancelled) throw;
			err = e;
		}
		if (err.present()) {
			++self->refreshErrors;
			TraceEvent(SevWarn, audited("AuthzPublicKeySetRefreshError"))
			    .error(err.get())
			    .detail("ErrorCount", self->refreshErrors);
		}
	}
}

void PublicKeySet::watchFile(const std::string& path) {
	fileWatch = watchPublicKeyJwksFile(this, path);
}

Future<Void> watchFileForChanges(std::string path, AsyncTrigger* trigger, const int* intervalSeconds,
                                 const char* statErrorType) {
	if (path.empty()) {
		Future<Void> never = Never();
		co_await never;
	}
	bool firstRun = true, statError = false;
	int64_t lastModified = 0;
	while (true) {
		Optional<Error> err;
		try {
			Future<int64_t> looking = IAsyncFileSystem::filesystem()->lastWriteTime(path);
			const int64_t modified = co_await looking;
			if (firstRun) {
				lastModified = modified;
				firstRun = false;
			}
			if (modified != lastModified || statError) {
				lastModified = modified;
				statError = false;
				trigger->trigger();
			}
		} catch (...) {
			Error e = currentError();
			if (e.code() != error_code_io_error) throw;
			err = e;
		}
		if (err.present()) {
			TraceEvent(SevWarnAlways, statErrorType).detail("File", path);
			statError = true;
		}
		Future<Void> wait = delay(*intervalSeconds, TaskPriority::DefaultDelay);
		co_await wait;
	}
}
