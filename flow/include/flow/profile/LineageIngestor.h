// Where lineage samples go: nowhere (NoneIngestor, the initial choice) or to a fluentd log
// collector over UDP or TCP (FluentDIngestor), chosen at run time from text options.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "flow/profile/ActorLineageProfiler.h"
#include "flow/net/NetworkAddress.h"

class SampleIngestor : public std::enable_shared_from_this<SampleIngestor> {
public:
	virtual ~SampleIngestor() = default;
	// Profiler thread.
	virtual void ingest(const std::shared_ptr<Sample>& sample) = 0;
	virtual void describeConfig(std::map<std::string, std::string>& options) const = 0;
};

class NoneIngestor : public SampleIngestor {
public:
	void ingest(const std::shared_ptr<Sample>&) override {}
	void describeConfig(std::map<std::string, std::string>& options) const override { options["ingestor"] = "none"; }
};

enum class FluentDProtocol : uint32_t { Tcp = 0, Udp = 1 };

class FluentDConnection;

// Sends each sample's wait states as MessagePack messages; reconnects a second after a failure
// is noticed, dropping samples meanwhile. Its connection lives on the profiler thread.
class FluentDIngestor : public SampleIngestor {
public:
	FluentDIngestor(FluentDProtocol protocol, NetworkAddress endpoint);
	~FluentDIngestor() override;
	void ingest(const std::shared_ptr<Sample>& sample) override;
	void describeConfig(std::map<std::string, std::string>& options) const override;

private:
	FluentDProtocol protocol;
	NetworkAddress endpoint;
	boost::asio::io_context& context;
	std::shared_ptr<FluentDConnection> connection;
};

struct ConfigError {
	std::string message;
};

// Holds the process's ingestor; configured on the network thread, used on the profiler thread.
class LineageIngestorConfig {
public:
	std::shared_ptr<SampleIngestor> ingestor() const;
	// Options "ingestor" ("none" or "fluentd"), "ingestor_endpoint" and "ingestor_protocol"
	// ("tcp" or "udp"); throws ConfigError.
	void configure(const std::map<std::string, std::string>& options);
	std::map<std::string, std::string> currentConfig() const;

private:
	void replace(std::shared_ptr<SampleIngestor> ingestor);

	mutable std::mutex mutex;
	std::shared_ptr<SampleIngestor> current = std::make_shared<NoneIngestor>();
};
