// PublicKeySet: the process's public keys by key name, against which signed authorization tokens
// are verified. Filled one key at a time, from a JSON Web Key Set file once, or continuously by a
// watcher that polls the file's modification time and reloads the set when it changes. The
// transport owns one. Network thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "flow/actor/AsyncVar.h"
#include "flow/actor/Future.h"
#include "flow/util/Optional.h"
#include "flow/tls/PKey.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"

class PublicKeySet {
public:
	void add(const Standalone<StringRef>& name, const PublicKey& key) { keys.insert_or_assign(name, key); }
	void remove(StringRef name) { keys.erase(Standalone<StringRef>(name)); }
	void removeAll() { keys.clear(); }
	Optional<PublicKey> find(StringRef name) const;
	size_t size() const { return keys.size(); }

	// Replaces the set by the public keys of a JSON Web Key Set in one step (private keys are
	// counted and left out); text that is not a key set fails with pkey_decode_error and changes
	// nothing.
	void apply(StringRef jsonWebKeySet);
	// Loads the file now: file_not_found, file_too_large (above PUBLIC_KEY_FILE_MAX_SIZE); an empty
	// file changes nothing.
	void loadFile(const std::string& path);
	// Reloads the file whenever its modification time changes (not at start); replaces, and so
	// cancels, an earlier watcher.
	void watchFile(const std::string& path);

	// Reloads that failed in a row; 0 after a successful one.
	uint32_t refreshErrorCount() const { return refreshErrors; }

private:
	friend Future<Void> watchPublicKeyJwksFile(PublicKeySet* self, std::string path);

	std::map<Standalone<StringRef>, PublicKey> keys;
	Future<Void> fileWatch;
	uint32_t refreshErrors = 0;
};

// Fires `trigger` whenever the file's modification time differs from the last one seen, and once
// more after a failed look (io_error, traced as `statErrorType`) has cleared; the first look only
// records a baseline. Looks every *intervalSeconds seconds, read anew each time. An empty path
// never looks.
Future<Void> watchFileForChanges(std::string path, AsyncTrigger* trigger, const int* intervalSeconds,
                                 const char* statErrorType);
