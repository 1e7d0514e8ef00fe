// The context's version checks: latest commit versions per storage server for the vectors sent
// with reads, the check of read versions against what this client has seen, and the cached read
// version, kept in a shared state under its mutex when the context has one.
#include <map>
#include <set>

#include "flow/actor/Assert.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/trace/Trace.h"
#include "qvnclient/database/DatabaseContext.h"

void DatabaseContext::lookupServerCommitVersion(UID serverId, Tag& tag, Version& version) const {
	tag = invalidTag;
	version = invalidVersion;
	auto it = storageServerTags.find(serverId);
	if (it == storageServerTags.end()) return;
	tag = it->second;
	if (storageVersionVector.hasTag(tag)) version = storageVersionVector.versionOf(tag);
}

void DatabaseContext::getLatestCommitVersionForServer(const StorageServerInterface& ssi, Version readVersion,
                                                      VersionVector& out) {
	out.clear();
	if (storageVersionVector.getMaxVersion() == invalidVersion) return;
	if (storageVersionVector.getMaxVersion() < readVersion) {
		TraceEvent(SevError, "ReadVersionExceedsVersionVectorMax")
		    .detail("ReadVersion", readVersion)
		    .detail("VersionVector", storageVersionVector.toString());
		if (g_network->isSimulated()) ASSERT(false);
		return;
	}
	Tag tag;
	Version version;
	lookupServerCommitVersion(ssi.id(), tag, version);
	if (tag != invalidTag && version != invalidVersion && version < readVersion) out.setTagVersion(tag, version);
}

// The read paths pass the transaction's read version; the caller has already decided whether a
// cached read version excuses a vector older than it.
void DatabaseContext::getLatestCommitVersionsForLocation(const Reference<LocationInfo>& locations, Version readVersion,
                                                         VersionVector& out) {
	out.clear();
	if (storageVersionVector.getMaxVersion() == invalidVersion) return;
	if (storageVersionVector.getMaxVersion() < readVersion) {
		TraceEvent(SevError, "GetLatestCommitVersions")
		    .detail("ReadVersion", readVersion)
		    .detail("VersionVector", storageVersionVector.toString());
		ASSERT(false);
	}
	std::map<Version, std::set<Tag>> byVersion;
	for (int i = 0; i < locations->size(); ++i) {
		Tag tag;
		Version version;
		lookupServerCommitVersion(locations->getInterface(i).id(), tag, version);
		if (tag != invalidTag && version != invalidVersion && version < readVersion) byVersion[version].insert(tag);
		if (version == invalidVersion) {
			TraceEvent(SevDebug, "CommitVersionNotFoundForSS")
			    .setEventLengthLimit(11000)
			    .setFieldLengthLimit(10000)
			    .detail("InSSIDMap", tag != invalidTag ? 1 : 0)
			    .detail("Tag", std::to_string(int(tag.locality)) + ":" + std::to_string(int(tag.id)))
			    .detail("CommitVersion", -1)
			    .detail("ReadVersion", readVersion)
			    .detail("VersionVector", storageVersionVector.toString());
			++CommitVersionNotFoundForSS;
		}
	}
	for (const auto& [version, tags] : byVersion)
		out.setTagsVersion(tags, version);
}

void DatabaseContext::validateVersion(Version version) const {
	if (version == 0) throw client_invalid_operation();
	if (switchable && version < minAcceptableReadVersion) {
		CODE_PROBE(true, "Attempted to read a version lower than any this client has seen from the current cluster");
		throw transaction_too_old();
	}
	// latestVersion is exempt: a request at the newest version cannot be older than anything seen.
	ASSERT(version > 0 || version == latestVersion);
}

void DatabaseContext::recordCachedReadVersion(Version version, double time) {
	auto update = [&](Version& cached, double& cachedTime) {
		if (version < cached) return;
		cached = version;
		if (time > cachedTime) cachedTime = time;
	};
	if (sharedStatePtr) {
		std::lock_guard<std::mutex> hold(sharedStatePtr->mutex);
		update(sharedStatePtr->cachedReadVersion, sharedStatePtr->cachedReadVersionTime);
	} else {
		update(cachedReadVersion, cachedReadVersionTime);
	}
}

std::pair<Version, double> DatabaseContext::readCachedReadVersionAndTime() const {
	if (sharedStatePtr) {
		std::lock_guard<std::mutex> hold(sharedStatePtr->mutex);
		return { sharedStatePtr->cachedReadVersion, sharedStatePtr->cachedReadVersionTime };
	}
	return { cachedReadVersion, cachedReadVersionTime };
}

Version DatabaseContext::readCachedReadVersion() const {
	return readCachedReadVersionAndTime().first;
}

double DatabaseContext::readLastGrvTime() const {
	return readCachedReadVersionAndTime().second;
}
