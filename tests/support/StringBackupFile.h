// StringBackupFile: an IBackupFile that keeps its bytes in memory, for tests and benchmarks of the
// file writers. Appends complete at once; the bytes are readable at any time.
#pragma once

#include <string>

#include "flow/util/Reference.h"
#include "qvnclient/container/IBackupContainer.h"

class StringBackupFile final : public IBackupFile, public ThreadUnsafeReferenceCounted<StringBackupFile> {
public:
	explicit StringBackupFile(std::string name = "memory") : IBackupFile(std::move(name)) {}
	Future<Void> append(const void* data, int len) override {
		bytes.append(static_cast<const char*>(data), size_t(len));
		return Void();
	}
	Future<Void> finish() override { return Void(); }
	int64_t size() const override { return int64_t(bytes.size()); }
	void addReference() override { ThreadUnsafeReferenceCounted<StringBackupFile>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<StringBackupFile>::releaseReference(); }

	std::string bytes;
};
