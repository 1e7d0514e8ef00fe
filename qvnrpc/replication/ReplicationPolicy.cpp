// Text forms of the replication policies and their serialized form.
#include "qvnrpc/replication/ReplicationPolicy.h"

#include <algorithm>

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/trace/Trace.h"

std::string PolicyAcross::info() const {
	return _attributeKey + "^" + std::to_string(_replicaCount) + " x " + _subPolicy->info();
}

void PolicyAcross::attributeKeys(std::set<std::string>* keys) const {
	keys->insert(_attributeKey);
	_subPolicy->attributeKeys(keys);
}

PolicyAnd::PolicyAnd(std::vector<Reference<IReplicationPolicy>> policies) : _subPolicies(std::move(policies)) {
	afterLoad();
}

std::string PolicyAnd::info() const {
	std::string text;
	for (size_t i = 0; i < _subPolicies.size(); ++i)
		text += (i == 0 ? "(" : " & (") + _subPolicies[i]->info() + ")";
	return _subPolicies.empty() ? text : "(" + text + ")";
}

int PolicyAnd::maxResults() const {
	int total = 0;
	for (const auto& p : _subPolicies)
		total += p->maxResults();
	return total;
}

int PolicyAnd::depth() const {
	int deepest = 0;
	for (const auto& p : _subPolicies)
		deepest = std::max(deepest, p->depth());
	return deepest;
}

void PolicyAnd::afterLoad() {
	_selectionOrder = _subPolicies;
	std::sort(_selectionOrder.begin(), _selectionOrder.end(), policyOrder);
}

void PolicyAnd::attributeKeys(std::set<std::string>* keys) const {
	for (const auto& p : _subPolicies)
		p->attributeKeys(keys);
}

bool PolicyAnd::policyOrder(const Reference<IReplicationPolicy>& a, const Reference<IReplicationPolicy>& b) {
	const int ra = a->maxResults(), rb = b->maxResults();
	return ra > rb || (ra == rb && a->depth() > b->depth());
}

namespace {
// Far beyond any configured policy; bounds the recursion over damaged values.
constexpr int maxPolicyDepth = 32;

void traceInvalidPolicy(const std::string& name) {
	TraceEvent(SevError, "SerializingInvalidPolicyType").detail("PolicyName", name);
}

// A count read from a value: never negative, never more than the bytes left.
int readPolicyCount(BinaryReader& reader) {
	int32_t count;
	reader >> count;
	if (count < 0 || count > reader.remaining()) failSerialization();
	return count;
}

void readPolicy(BinaryReader& reader, Reference<IReplicationPolicy>& policy, int depth) {
	if (depth > maxPolicyDepth) failSerialization();
	std::string name;
	reader >> name;
	if (name == "One") {
		policy = makeReference<PolicyOne>();
	} else if (name == "And") {
		auto policyAnd = makeReference<PolicyAnd>();
		policyAnd->_subPolicies.resize(readPolicyCount(reader));
		for (auto& sub : policyAnd->_subPolicies) {
			readPolicy(reader, sub, depth + 1);
			// A policy that is absent or unknown could not answer for its replicas.
			if (!sub) failSerialization();
		}
		policyAnd->afterLoad();
		policy = policyAnd;
	} else if (name == "Across") {
		auto across = makeReference<PolicyAcross>(0, std::string(), Reference<IReplicationPolicy>());
		reader >> across->_attributeKey >> across->_replicaCount;
		readPolicy(reader, across->_subPolicy, depth + 1);
		if (!across->_subPolicy) failSerialization();
		policy = across;
	} else if (name == "None") {
		policy.clear();
	} else {
		traceInvalidPolicy(name);
	}
}
} // namespace

void serializePolicy(BinaryWriter& writer, Reference<IReplicationPolicy>& policy) {
	const std::string name = policy ? policy->name() : "None";
	writer << name;
	if (name == "Across") {
		auto* across = static_cast<PolicyAcross*>(policy.getPtr());
		writer << across->_attributeKey << across->_replicaCount;
		serializePolicy(writer, across->_subPolicy);
	} else if (name == "And") {
		auto* policyAnd = static_cast<PolicyAnd*>(policy.getPtr());
		writer << int32_t(policyAnd->_subPolicies.size());
		for (auto& sub : policyAnd->_subPolicies)
			serializePolicy(writer, sub);
	} else if (name != "One" && name != "None") {
		traceInvalidPolicy(name);
	}
}

void serializePolicy(BinaryReader& reader, Reference<IReplicationPolicy>& policy) {
	readPolicy(reader, policy, 0);
}

void checkPolicyRoundTrip(Reference<IReplicationPolicy> policy) {
	BinaryWriter writer(IncludeVersion());
	serializePolicy(writer, policy);
	const Standalone<StringRef> bytes = writer.toValue();
	BinaryReader reader(bytes.begin(), bytes.size(), IncludeVersion());
	Reference<IReplicationPolicy> copy;
	serializePolicy(reader, copy);
	ASSERT(policy->info() == copy->info());
}
