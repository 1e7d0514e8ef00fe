// ClusterConnectionString: the parsed text that names a cluster, "description:id@coordinator,...",
// each coordinator a numeric address or a host name with a port. It validates the text, prints
// it back in canonical form (addresses before host names) and resolves host-name coordinators.
#pragma once

#include <string>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/net/Hostname.h"
#include "flow/net/NetworkAddress.h"
#include "qvnclient/types/Key.h"

class ClusterConnectionString {
public:
	std::vector<NetworkAddress> coords;
	std::vector<Hostname> hostnames;

	// No coordinators and an empty key: only a target to fill later.
	ClusterConnectionString() = default;
	// Throws connection_string_invalid for any fault of the text.
	explicit ClusterConnectionString(const std::string& text);
	// Throw connection_string_invalid for a duplicate coordinator or a bad key; an empty list is
	// allowed here.
	ClusterConnectionString(const std::vector<NetworkAddress>& coordinators, Key key);
	ClusterConnectionString(const std::vector<Hostname>& hosts, Key key);

	std::string toString() const;
	int getNumberOfCoordinators() const { return int(coords.size() + hostnames.size()); }
	Key getClusterKey() const { return clusterKeyText; }
	Key getDescription() const { return descriptionText; }

	// Every coordinator as an address, in ascending address order; a host name that does not
	// resolve is left out, and a resolved address equal to a listed one adds nothing. The host
	// names are copied, so the string may change or go while the resolutions run.
	Future<std::vector<NetworkAddress>> tryResolveHostnames() const;

	// The message for a failed parse of `text`.
	static std::string getErrorString(const std::string& text, const Error& e);

	// Two strings are the same when their printed forms are.
	bool operator==(const ClusterConnectionString& other) const { return toString() == other.toString(); }

private:
	void parseClusterKey(const std::string& key);

	Key clusterKeyText;
	Key descriptionText;
};
