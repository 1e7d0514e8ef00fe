// ScriptedFile: an in-memory IAsyncFile for tests of the layers above a file. It records every
// read, write, truncate and sync, can hold reads and writes until the test releases them, and can
// fail the next few of them with io_error. ScriptedFileSystem hands out such files by name.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "qvnrpc/file/IAsyncFile.h"

class ScriptedFile final : public IAsyncFile, public ThreadUnsafeReferenceCounted<ScriptedFile> {
public:
	struct Op {
		char kind; // 'r' read, 'w' write, 't' truncate, 's' sync
		int64_t offset;
		int64_t length;
		std::string bytes; // written bytes
	};

	explicit ScriptedFile(std::string name = "scripted", std::string initial = "")
	    : name(std::move(name)), contents(std::move(initial)) {}

	void addReference() override { ThreadUnsafeReferenceCounted<ScriptedFile>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<ScriptedFile>::releaseReference(); }

	Future<int> read(void* data, int length, int64_t offset) override {
		log.push_back({'r', offset, length, {}});
		if (failReads > 0) {
			--failReads;
			return io_error();
		}
		if (!holdReads) return copyOut(data, length, offset);
		heldReads.push_back({data, length, offset, Promise<int>()});
		return heldReads.back().done.getFuture();
	}
	Future<Void> write(const void* data, int length, int64_t offset) override {
		log.push_back({'w', offset, length, std::string(static_cast<const char*>(data), size_t(length))});
		if (failWrites > 0) {
			--failWrites;
			return io_error();
		}
		if (contents.size() < size_t(offset + length)) contents.resize(size_t(offset + length));
		std::memcpy(contents.data() + offset, data, size_t(length));
		if (!holdWrites) return Void();
		heldWrites.emplace_back();
		return heldWrites.back().getFuture();
	}
	Future<Void> truncate(int64_t size) override {
		log.push_back({'t', size, 0, {}});
		contents.resize(size_t(size));
		return Void();
	}
	Future<Void> sync() override {
		log.push_back({'s', 0, 0, {}});
		return Void();
	}
	Future<int64_t> size() const override { return int64_t(contents.size()); }
	std::string getFilename() const override { return name; }
	int64_t debugDescriptor() const override { return 0; }

	// Completes the held reads, copying the contents as they are now.
	void releaseReads() {
		std::vector<HeldRead> reads = std::move(heldReads);
		heldReads.clear();
		for (HeldRead& r : reads)
			r.done.send(copyOut(r.data, r.length, r.offset));
	}
	void releaseWrites() {
		std::vector<Promise<Void>> writes = std::move(heldWrites);
		heldWrites.clear();
		for (Promise<Void>& w : writes)
			w.send(Void());
	}
	int count(char kind) const {
		return int(std::count_if(log.begin(), log.end(), [kind](const Op& op) { return op.kind == kind; }));
	}

	const std::string name;
	std::string contents;
	std::vector<Op> log;
	bool holdReads = false;
	bool holdWrites = false;
	int failReads = 0;
	int failWrites = 0;

private:
	struct HeldRead {
		void* data;
		int length;
		int64_t offset;
		Promise<int> done;
	};
	int copyOut(void* data, int length, int64_t offset) const {
		int64_t n = std::max<int64_t>(0, std::min<int64_t>(length, int64_t(contents.size()) - offset));
		if (n > 0) std::memcpy(data, contents.data() + offset, size_t(n));
		return int(n);
	}

	std::vector<HeldRead> heldReads;
	std::vector<Promise<Void>> heldWrites;
};

class ScriptedFileSystem final : public IAsyncFileSystem {
public:
	Future<Reference<IAsyncFile>> open(const std::string& filename, int64_t flags, int64_t) override {
		opens.emplace_back(filename, flags);
		if (failOpens > 0) {
			--failOpens;
			return io_error();
		}
		Reference<ScriptedFile>& file = files[filename];
		if (!file) file = makeReference<ScriptedFile>(filename);
		return Reference<IAsyncFile>(file);
	}
	Future<Void> deleteFile(const std::string& filename, bool) override {
		deletes.push_back(filename);
		files.erase(filename);
		return Void();
	}
	Future<Void> renameFile(const std::string& from, const std::string& to) override {
		files[to] = files[from];
		files.erase(from);
		return Void();
	}
	Future<int64_t> lastWriteTime(const std::string&) override { return int64_t(0); }

	std::map<std::string, Reference<ScriptedFile>> files;
	std::vector<std::pair<std::string, int64_t>> opens;
	std::vector<std::string> deletes;
	int failOpens = 0;
};
