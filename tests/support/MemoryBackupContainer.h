// MemoryBackupContainer: a file-system backup container kept in memory, for tests of everything
// built on the back-end primitives. Files become visible when finished, as in the real back ends;
// chosen calls can be made to fail; the folder filter is ignored (which callers must tolerate).
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/net/Network.h"
#include "flow/util/Reference.h"
#include "qvnclient/container/BackupContainerFileSystem.h"

class MemoryBackupContainer final : public BackupContainerFileSystem,
                                    public ThreadUnsafeReferenceCounted<MemoryBackupContainer> {
public:
	// Operation name ("listFiles", "writeFile", "readFile", "deleteFile", "append", "finish") and
	// path; an error to fail that call with, or an invalid Error to let it through.
	using FaultDecider = std::function<Error(const std::string& operation, const std::string& path)>;

	explicit MemoryBackupContainer(std::string url = "memory://test") { this->url = std::move(url); }

	void addReference() override { ThreadUnsafeReferenceCounted<MemoryBackupContainer>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<MemoryBackupContainer>::releaseReference(); }

	Future<Void> create() override {
		existing = true;
		return Void();
	}
	Future<bool> exists() override { return existing; }
	Future<Void> deleteContainer(int* pNumDeleted) override {
		if (!existing) return backup_does_not_exist();
		if (pNumDeleted) *pNumDeleted = int(files.size());
		files.clear();
		existing = false;
		return Void();
	}

	Future<ListedFiles> listFiles(const std::string& path, FolderFilter) override {
		if (Error e = fault("listFiles", path); e.isValid()) return e;
		ListedFiles listed;
		for (const auto& [name, bytes] : files)
			if (name.starts_with(path)) listed.emplace_back(name, int64_t(bytes.size()));
		// Reverse order: callers must not depend on the back end's order.
		std::reverse(listed.begin(), listed.end());
		return listed;
	}

	Future<Reference<IBackupFile>> writeFile(const std::string& path) override {
		if (Error e = fault("writeFile", path); e.isValid()) return e;
		return Reference<IBackupFile>(new Writer(Reference<MemoryBackupContainer>::addRef(this), path));
	}

	Future<Void> writeEntireFile(const std::string& path, const std::string& contents) override {
		if (Error e = fault("writeFile", path); e.isValid()) return e;
		files[path] = contents;
		return Void();
	}

	Future<Void> deleteFile(const std::string& path) override {
		if (Error e = fault("deleteFile", path); e.isValid()) return e;
		if (!slowDeletes) {
			files.erase(path);
			return Void();
		}
		return deleteLater(Reference<MemoryBackupContainer>::addRef(this), path);
	}

	Future<Reference<IAsyncFile>> readFile(const std::string& path) override {
		if (Error e = fault("readFile", path); e.isValid()) return e;
		auto it = files.find(path);
		if (it == files.end()) return file_not_found();
		return Reference<IAsyncFile>(new Reader(path, it->second));
	}

	std::map<std::string, std::string> files;
	FaultDecider faults;
	bool existing = true;
	// Deletes finish one turn of the loop later, so that several are outstanding at once.
	bool slowDeletes = false;
	int outstandingDeletes = 0;
	int mostOutstandingDeletes = 0;

private:
	static Future<Void> deleteLater(Reference<MemoryBackupContainer> self, std::string path) {
		self->mostOutstandingDeletes = std::max(self->mostOutstandingDeletes, ++self->outstandingDeletes);
		co_await delay(0);
		--self->outstandingDeletes;
		self->files.erase(path);
		co_return Void();
	}

	Error fault(const char* operation, const std::string& path) const {
		return faults ? faults(operation, path) : Error();
	}

	class Writer final : public IBackupFile, public ThreadUnsafeReferenceCounted<Writer> {
	public:
		Writer(Reference<MemoryBackupContainer> owner, std::string path)
		    : IBackupFile(std::move(path)), owner(std::move(owner)) {}
		Future<Void> append(const void* data, int len) override {
			if (Error e = owner->fault("append", fileName); e.isValid()) return e;
			bytes.append(static_cast<const char*>(data), size_t(len));
			return Void();
		}
		Future<Void> finish() override {
			if (Error e = owner->fault("finish", fileName); e.isValid()) return e;
			owner->files[fileName] = bytes;
			return Void();
		}
		int64_t size() const override { return int64_t(bytes.size()); }
		void addReference() override { ThreadUnsafeReferenceCounted<Writer>::addReference(); }
		void releaseReference() override { ThreadUnsafeReferenceCounted<Writer>::releaseReference(); }

	private:
		Reference<MemoryBackupContainer> owner;
		std::string bytes;
	};

	class Reader final : public IAsyncFile, public ThreadUnsafeReferenceCounted<Reader> {
	public:
		Reader(std::string path, std::string bytes) : path(std::move(path)), bytes(std::move(bytes)) {}
		void addReference() override { ThreadUnsafeReferenceCounted<Reader>::addReference(); }
		void releaseReference() override { ThreadUnsafeReferenceCounted<Reader>::releaseReference(); }
		Future<int> read(void* data, int length, int64_t offset) override {
			if (offset >= int64_t(bytes.size())) return 0;
			const int n = int(std::min<int64_t>(length, int64_t(bytes.size()) - offset));
			std::memcpy(data, bytes.data() + offset, size_t(n));
			return n;
		}
		Future<Void> write(const void*, int, int64_t) override { return io_error(); }
		Future<Void> truncate(int64_t) override { return io_error(); }
		Future<Void> sync() override { return Void(); }
		Future<int64_t> size() const override { return int64_t(bytes.size()); }
		std::string getFilename() const override { return path; }
		int64_t debugDescriptor() const override { return 0; }

	private:
		std::string path;
		std::string bytes;
	};
};
