// The container life-cycle scenario: write range files, log files and manifests in random passes,
// read the logs back, list, describe, compute restore sets, expire snapshot by snapshot, delete,
// and check that nothing is left. It runs on any opened container; the in-memory back end's tests
// and the real back ends' tests share it.
#pragma once

#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/FlowLock.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/Quorum.h"
#include "flow/net/Network.h"
#include "qvnclient/container/DescribeBackup.h"
#include "qvnclient/container/ExpireData.h"
#include "qvnclient/container/RestoreSet.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnrpc/http/RedactedUrl.h"

namespace backup_test {

inline Version advanceVersion(Version v) {
	return v + deterministicRandom()->uniformInt64(1, CLIENT_KNOBS->CORE_VERSIONSPERSECOND);
}

inline Future<Void> writeAndVerifyFile(Reference<IBackupContainer> c, Reference<IBackupFile> f, int size,
                                       FlowLock* lock) {
	Future<Void> taking = lock->take(TaskPriority::DefaultYield, size);
	co_await taking;
	FlowLock::Releaser releaser(*lock, size);
	std::string content(size_t(size), '\0');
	for (char& b : content)
		b = char(deterministicRandom()->uniformInt(0, 256));
	for (int at = 0; at < size;) {
		const int n = std::min(size - at, deterministicRandom()->uniformInt(1, 16384));
		Future<Void> appended = f->append(content.data() + at, n);
		co_await appended;
		at += n;
	}
	Future<Void> finished = f->finish();
	co_await finished;
	Future<Reference<IAsyncFile>> opening = c->readFile(f->getFileName());
	Reference<IAsyncFile> in = co_await opening;
	Future<int64_t> sizing = in->size();
	const int64_t fileSize = co_await sizing;
	ASSERT_EQ(int64_t(size), fileSize);
	if (size > 0) {
		std::string buf(size_t(fileSize), '\0');
		Future<int> reading = in->read(buf.data(), int(buf.size()), 0);
		const int b = co_await reading;
		ASSERT_EQ(size_t(b), buf.size());
		ASSERT(buf == content);
	}
	co_return Void();
}

// One block: the block version 1001 (little-endian), both keys with their lengths, 0xFF padding.
inline Future<Void> testWriteSnapshotFile(Reference<IBackupFile> file, Key begin, Key end, uint32_t blockSize) {
	ASSERT(blockSize > 3 * sizeof(uint32_t) + begin.size() + end.size());
	const uint32_t version = 1001;
	Future<Void> head = file->append(&version, sizeof(version));
	co_await head;
	Future<Void> first = file->appendStringRefWithLen(begin);
	co_await first;
	Future<Void> second = file->appendStringRefWithLen(end);
	co_await second;
	const int64_t left = int64_t(blockSize) - file->size();
	if (left > 0) {
		const std::string padding(size_t(left), '\xff');
		Future<Void> padded = file->append(padding.data(), int(left));
		co_await padded;
	}
	Future<Void> finished = file->finish();
	co_await finished;
	co_return Void();
}

inline Future<Void> testBackupContainer(Reference<IBackupContainer> c) {
	std::printf("BackupContainerTest URL %s\n", redactedUrl(c->getURL()).c_str());
	Optional<Error> deleteError;
	try {
		Future<Void> deleting = c->deleteContainer(nullptr);
		co_await deleting;
	} catch (...) {
		deleteError = currentError();
	}
	if (deleteError.present() && deleteError.get().code() != error_code_backup_invalid_url &&
	    deleteError.get().code() != error_code_backup_does_not_exist)
		throw deleteError.get();
	Future<Void> creating = c->create();
	co_await creating;

	std::vector<Future<Void>> pendingWrites;
	std::map<Version, std::vector<std::string>> snapshots;
	std::map<Version, std::vector<std::pair<Key, Key>>> snapshotKeyRanges;
	std::map<Version, int64_t> snapshotTotalBytes;
	int nRangeFiles = 0;
	std::map<Version, std::string> logs;
	Version currentVersion = deterministicRandom()->uniformInt64(0, std::numeric_limits<Version>::max() / 2);
	std::vector<int> forcedSizes = {0};
	FlowLock verifyLock(100000000);
	const Key beginKey, endKey;
	const uint32_t blockSize = 20;
	auto nextSize = [&]() {
		if (forcedSizes.empty()) return deterministicRandom()->uniformInt(0, 2000000);
		const int size = forcedSizes.back();
		forcedSizes.pop_back();
		return size;
	};

	while (true) {
		const Version logBegin = currentVersion;
		int rangeFilesLeft = deterministicRandom()->uniformInt(0, 3);
		while (rangeFilesLeft > 0) {
			if (snapshots.empty()) {
				snapshots[currentVersion] = {};
				snapshotKeyRanges[currentVersion] = {};
				snapshotTotalBytes[currentVersion] = 0;
				if (deterministicRandom()->uniform01() < 0.5) currentVersion = advanceVersion(currentVersion);
			}
			const Version snapshotBegin = snapshots.rbegin()->first;
			Future<Reference<IBackupFile>> opening = c->writeRangeFile(snapshotBegin, 0, currentVersion, blockSize);
			Reference<IBackupFile> range = co_await opening;
			++nRangeFiles;
			currentVersion = advanceVersion(currentVersion);
			snapshots.rbegin()->second.push_back(range->getFileName());
			snapshotKeyRanges.rbegin()->second.emplace_back(beginKey, endKey);
			snapshotTotalBytes.rbegin()->second += nextSize();
			Future<Void> written = testWriteSnapshotFile(range, beginKey, endKey, blockSize);
			co_await written;
			if (deterministicRandom()->uniform01() < 0.2) {
				const bool includeKeyRanges = BUGGIFY;
				pendingWrites.push_back(
				    c->writeKeyspaceSnapshotFile(snapshots.rbegin()->second, snapshotKeyRanges.rbegin()->second,
				                                 snapshotTotalBytes.rbegin()->second, includeKeyRanges));
				snapshots[currentVersion] = {};
				snapshotKeyRanges[currentVersion] = {};
				snapshotTotalBytes[currentVersion] = 0;
				break;
			}
			--rangeFilesLeft;
		}
		if (logBegin == currentVersion || deterministicRandom()->uniform01() < 0.5)
			currentVersion = advanceVersion(currentVersion);
		Future<Reference<IBackupFile>> opening = c->writeLogFile(logBegin, currentVersion, 10);
		Reference<IBackupFile> log = co_await opening;
		logs[logBegin] = log->getFileName();
		pendingWrites.push_back(writeAndVerifyFile(c, log, nextSize(), &verifyLock));
		if (forcedSizes.empty() && !snapshots.empty() && snapshots.rbegin()->second.empty() &&
		    deterministicRandom()->uniform01() < 0.2) {
			snapshots.erase(std::prev(snapshots.end()));
			break;
		}
	}

	if (!pendingWrites.empty()) {
		Future<Void> all = quorum(pendingWrites, int(pendingWrites.size()));
		co_await all;
	}

	const Version maxVersion = std::numeric_limits<Version>::max();
	Future<BackupFileList> listingFuture = c->dumpFileList(0, maxVersion);
	const BackupFileList listing = co_await listingFuture;
	ASSERT_EQ(int(listing.ranges.size()), nRangeFiles);
	ASSERT_EQ(listing.logs.size(), logs.size());
	ASSERT_EQ(listing.snapshots.size(), snapshots.size());

	Future<BackupDescription> describing = c->describeBackup(false, -1);
	const BackupDescription desc = co_await describing;
	std::printf("\n%s\n", desc.toString().c_str());

	for (size_t i = 0; i < listing.snapshots.size(); ++i) {
		{
			Future<Optional<RestorableFileSet>> restoring =
			    c->getRestoreSet(desc.maxRestorableVersion.get(), {}, false, -1);
			const Optional<RestorableFileSet> rest = co_await restoring;
			ASSERT(rest.present());
		}
		{
			Future<Optional<RestorableFileSet>> restoring =
			    c->getRestoreSet(listing.snapshots[i].endVersion, {}, false, -1);
			const Optional<RestorableFileSet> rest = co_await restoring;
			ASSERT(rest.present());
		}
		const Version expireTarget = listing.snapshots[i].endVersion;
		std::printf("EXPIRE TO %lld\n", (long long)expireTarget);
		Future<Void> f = c->expireData(expireTarget, false, nullptr, maxVersion);
		co_await ready(f);
		if (f.isError()) {
			ASSERT_EQ(f.getError().code(), error_code_backup_cannot_expire);
			ASSERT_EQ(i, listing.snapshots.size() - 1);
			Future<Void> forced = c->expireData(expireTarget, true, nullptr, maxVersion);
			co_await forced;
		}
		Future<BackupDescription> again = c->describeBackup(false, -1);
		const BackupDescription d = co_await again;
		std::printf("\n%s\n", d.toString().c_str());
	}

	std::printf("DELETING\n");
	Future<Void> deleting = c->deleteContainer(nullptr);
	co_await deleting;
	Future<BackupDescription> d = c->describeBackup(false, -1);
	co_await ready(d);
	ASSERT(d.isError() && d.getError().code() == error_code_backup_does_not_exist);
	Future<BackupFileList> emptyListing = c->dumpFileList(0, maxVersion);
	const BackupFileList empty = co_await emptyListing;
	ASSERT_EQ(empty.ranges.size(), size_t(0));
	ASSERT_EQ(empty.logs.size(), size_t(0));
	ASSERT_EQ(empty.snapshots.size(), size_t(0));
	std::printf("BackupContainerTest URL=%s PASSED.\n", redactedUrl(c->getURL()).c_str());
	co_return Void();
}

} // namespace backup_test
