// Replication policies: small trees of One (a replica anywhere), Across (distinct values of one
// locality attribute, each satisfying a sub-policy) and And (several policies at once), with
// their selection and validation over locality sets, their text form and the serialized form
// stored in the cluster's configuration keys.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flow/util/Reference.h"
#include "qvnrpc/replication/LocalitySet.h"

class IReplicationPolicy : public ThreadUnsafeReferenceCounted<IReplicationPolicy> {
public:
	virtual ~IReplicationPolicy() = default;
	// The serialized name: "One", "Across" or "And".
	virtual std::string name() const = 0;
	// The text form; policies are compared by it.
	virtual std::string info() const = 0;
	virtual int maxResults() const = 0;
	virtual int depth() const = 0;
	virtual void afterLoad() = 0;
	virtual void attributeKeys(std::set<std::string>* keys) const = 0;

	// Appends to results entries of fromServers that, with the also-entries, satisfy the policy;
	// on false results end as long as they began. Random draws come from deterministicRandom().
	virtual bool selectReplicas(Reference<LocalitySet>& fromServers, const std::vector<LocalityEntry>& alsoServers,
	                            std::vector<LocalityEntry>& results) = 0;
	bool selectReplicas(Reference<LocalitySet>& fromServers, std::vector<LocalityEntry>& results) {
		return selectReplicas(fromServers, std::vector<LocalityEntry>(), results);
	}
	// Whether the entries (records of fromServers' group) satisfy the policy.
	virtual bool validate(const std::vector<LocalityEntry>& solutionSet,
	                      const Reference<LocalitySet>& fromServers) const = 0;
	bool validate(const Reference<LocalitySet>& solutionSet) const {
		return validate(solutionSet->entries(), solutionSet);
	}
	// Checks a selection's outcome: a solved one must validate with no superfluous chosen entry;
	// an unsolved one must not have been solvable from the whole group.
	bool validateSolution(bool solved, const std::vector<LocalityEntry>& solutionSet,
	                      const std::vector<LocalityEntry>& alsoServers,
	                      const Reference<LocalitySet>& fromServers) const;

	// "LocalityRecordArray" and one "LocalityRecordInfo" group per record of the set's group.
	void traceRecords(const Reference<LocalitySet>& fromServers) const;
	void traceRecord(const Reference<LocalityRecord>& record, const Reference<LocalitySet>& fromServers) const;
};

class PolicyOne final : public IReplicationPolicy {
public:
	std::string name() const override { return "One"; }
	std::string info() const override { return "1"; }
	int maxResults() const override { return 1; }
	int depth() const override { return 1; }
	void afterLoad() override {}
	void attributeKeys(std::set<std::string>*) const override {}
	bool selectReplicas(Reference<LocalitySet>& fromServers, const std::vector<LocalityEntry>& alsoServers,
	                    std::vector<LocalityEntry>& results) override;
	bool validate(const std::vector<LocalityEntry>& solutionSet,
	              const Reference<LocalitySet>& fromServers) const override;
};

class PolicyAcross final : public IReplicationPolicy {
public:
	PolicyAcross(int count, std::string attributeKey, Reference<IReplicationPolicy> subPolicy)
	    : _replicaCount(count), _attributeKey(std::move(attributeKey)), _subPolicy(std::move(subPolicy)) {}

	std::string name() const override { return "Across"; }
	// "key^count x " and the sub-policy's text.
	std::string info() const override;
	int maxResults() const override { return _replicaCount * _subPolicy->maxResults(); }
	int depth() const override { return 1 + _subPolicy->depth(); }
	void afterLoad() override {}
	void attributeKeys(std::set<std::string>* keys) const override;
	// Prefers values the also-entries already hold (fewest new entries first), then draws values
	// at random through fromServers' mutable entry array, whose swaps persist.
	bool selectReplicas(Reference<LocalitySet>& fromServers, const std::vector<LocalityEntry>& alsoServers,
	                    std::vector<LocalityEntry>& results) override;
	bool validate(const std::vector<LocalityEntry>& solutionSet,
	              const Reference<LocalitySet>& fromServers) const override;

	// Fewer added entries first, then the earlier start.
	static bool addedResultOrder(const std::pair<int, int>& a, const std::pair<int, int>& b) { return a < b; }

	int _replicaCount;
	std::string _attributeKey;
	Reference<IReplicationPolicy> _subPolicy;

private:
	bool isTaken(int value) const;
	void take(int value);

	// Selection scratch, reset by every call and kept to avoid reallocating.
	std::vector<int> _valuesTaken;
	std::vector<LocalityEntry> _pendingResults;
	Reference<LocalitySet> _candidates;
	// (entries added to _pendingResults, their start) per value the also-entries hold.
	std::vector<std::pair<int, int>> _pendingGroups;
};

class PolicyAnd final : public IReplicationPolicy {
public:
	PolicyAnd() = default;
	explicit PolicyAnd(std::vector<Reference<IReplicationPolicy>> policies);

	std::string name() const override { return "And"; }
	// "((a) & (b) ...)"; empty for no sub-policies.
	std::string info() const override;
	int maxResults() const override;
	int depth() const override;
	// Rebuilds the selection order from the sub-policies.
	void afterLoad() override;
	void attributeKeys(std::set<std::string>* keys) const override;
	bool selectReplicas(Reference<LocalitySet>& fromServers, const std::vector<LocalityEntry>& alsoServers,
	                    std::vector<LocalityEntry>& results) override;
	bool validate(const std::vector<LocalityEntry>& solutionSet,
	              const Reference<LocalitySet>& fromServers) const override;

	// Larger selections first, deeper policies first among equals.
	static bool policyOrder(const Reference<IReplicationPolicy>& a, const Reference<IReplicationPolicy>& b);

	std::vector<Reference<IReplicationPolicy>> _subPolicies;
	std::vector<Reference<IReplicationPolicy>> _selectionOrder;
};

class BinaryWriter;
class BinaryReader;

// The policy's name and its fields, nested for sub-policies; a null policy is "None". Reading
// replaces the reference (null for "None"); an unknown name traces "SerializingInvalidPolicyType"
// and leaves it as it was. Damaged input (negative or oversized counts and lengths, nesting
// deeper than any configuration uses, a sub-policy that is "None" or unknown) fails with
// serialization_failed.
void serializePolicy(BinaryWriter& writer, Reference<IReplicationPolicy>& policy);
void serializePolicy(BinaryReader& reader, Reference<IReplicationPolicy>& policy);

// Writes the policy with the current protocol version, reads it back and asserts the texts match.
void checkPolicyRoundTrip(Reference<IReplicationPolicy> policy);
