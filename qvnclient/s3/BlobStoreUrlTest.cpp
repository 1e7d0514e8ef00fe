// "blobstore://" URLs by example: what each part of the text becomes, every refusal with its
// message, parameter values under strtoll's rules, regions implied by host names, and the URL
// printed back for a resource opening the same endpoint again.
#include <map>
#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/s3/S3BlobStore.h"

namespace {

struct Parsed {
	Reference<S3BlobStoreEndpoint> endpoint;
	std::string resource, error;
	std::map<std::string, std::string> ignored;
	int code = 0;
};

Parsed parse(const std::string& url, Optional<std::string> proxy = {}, bool collectIgnored = true) {
	Parsed p;
	try {
		p.endpoint = S3BlobStoreEndpoint::fromUrl(url, proxy, &p.resource, &p.error,
		                                          collectIgnored ? &p.ignored : nullptr);
	} catch (Error& e) {
		p.code = e.code();
	}
	return p;
}

} // namespace

TEST_CASE("/backup/s3/url/parse") {
	// A regional host, a resource and parameters, some of them not the endpoint's.
	Parsed p = parse("blobstore://key:secret:tok:en@s3.us-west-2.amazonaws.com:8443/res/name?bucket=bk&sa=1&"
	                 "header=X-A:1&header=x-a:2&rto=7");
	ASSERT_EQ(p.code, 0);
	ASSERT_EQ(p.resource, "res/name");
	ASSERT_EQ(p.endpoint->host, "s3.us-west-2.amazonaws.com");
	ASSERT_EQ(p.endpoint->service, "8443");
	ASSERT_EQ(p.endpoint->region, "us-west-2");
	ASSERT_EQ(p.endpoint->knobs.sdk_auth, 1);
	ASSERT_EQ(p.endpoint->knobs.request_timeout_min, 7);
	ASSERT(p.ignored == (std::map<std::string, std::string>{{"bucket", "bk"}}));
	ASSERT_EQ(p.endpoint->extraHeaders.size(), size_t(1));
	ASSERT_EQ(p.endpoint->extraHeaders.begin()->first, "X-A");
	ASSERT_EQ(p.endpoint->extraHeaders.begin()->second, "1,2");
	const S3BlobStoreEndpoint::Credentials& c = p.endpoint->credentials.get();
	ASSERT(c.apiKey == "key" && c.secret == "secret" && c.securityToken == "tok:en");

	// Parameter values: (query, accepted, stored secure_connection).
	struct Value {
		std::string query;
		bool accepted;
		int sc;
	};
	const std::vector<Value> values = {
	    {"sc=4294967297", true, 1}, {"sc=0", true, 0},  {"sc= 2", true, 2},
	    {"sc=", false, 0},          {"sc=00", false, 0}, {"sc=-0", false, 0},
	    {"sc=1x", false, 0},        {"sc=922337203685477580700", false, 0},
	    // Values that would divide by zero or never end a wait.
	    {"ct=0", false, 0},         {"cu=0", false, 0}, {"rps=-1", false, 0}, {"minps=0", false, 0},
	    {"mcl=0", true, 1},         {"rab=0", true, 1}, {"dre=0", true, 1},   {"sc=-5", true, -5},
	};
	for (const Value& v : values) {
		Parsed q = parse("blobstore://h.s3.eu-west-1.example.com/r?" + v.query);
		ASSERT_EQ(q.code, v.accepted ? 0 : int(error_code_backup_invalid_url));
		if (v.accepted) ASSERT_EQ(q.endpoint->knobs.secure_connection, v.sc);
		if (!v.accepted) {
			const std::string name = v.query.substr(0, v.query.find('='));
			ASSERT_EQ(q.error, v.query.substr(name.size() + 1) + " is not a valid value for " + name);
		}
	}

	// Refusals and their messages.
	struct Refusal {
		std::string url;
		Optional<std::string> proxy;
		std::string message;
	};
	const std::vector<Refusal> refusals = {
	    {"s3://k:s@s3.x.com/r", {}, "Invalid blobstore URL prefix 's3'"},
	    {"blobstore:/s3.x.com", {}, "Invalid blobstore URL prefix 'blobstore:/s3.x.com'"},
	    {"blobstore://:443/r", {}, "host cannot be empty"},
	    {"blobstore://s3.x.com/r?header=NoColon", {},
	     "'NoColon' is not a valid value for 'header' parameter.  Format is <FieldName>:<FieldValue> where strings "
	     "are not empty."},
	    {"blobstore://s3.x.com/r?header=:v", {},
	     "':v' is not a valid value for 'header' parameter.  Format is <FieldName>:<FieldValue> where strings are not "
	     "empty."},
	    {"blobstore://example.com/r", {},
	     "Failed to get region from host or parameter in url, region is required for aws v4 signature"},
	    {"blobstore://s3.x.com/r", std::string("https://p:1"),
	     "Invalid proxy URL prefix 'https'. Either don't use a prefix, or use http://"},
	    {"blobstore://s3.x.com/r", std::string("p"),
	     "'p' is not a valid value for proxy. Format should be either IP:port or host:port."},
	};
	for (const Refusal& r : refusals) {
		TraceEventCapture capture;
		Parsed q = parse(r.url, r.proxy);
		ASSERT_EQ(q.code, int(error_code_backup_invalid_url));
		ASSERT_EQ(q.error, r.message);
		auto events = capture.eventsOfType("S3BlobStoreEndpointBadURL");
		ASSERT(events.size() <= 1);
	}
	// Names nobody takes fail unless collected.
	Parsed unknown = parse("blobstore://s3.x.com/r?nope=1", {}, false);
	ASSERT_EQ(unknown.error, "nope is not a valid parameter name");
	// A failure's trace (repeats are suppressed for a minute) leaves the credentials out.
	{
		TraceEventCapture capture;
		parse("blobstore://key:hush@example.com/r");
		for (const auto& event : capture.events())
			for (const auto& [name, value] : event)
				ASSERT(value.find("hush") == std::string::npos);
	}

	// Credentials parts: none, empty, key and secret only.
	ASSERT(!parse("blobstore://s3.x.com/r").endpoint->credentials.present());
	Parsed empty = parse("blobstore://@s3.x.com/r");
	ASSERT(empty.endpoint->credentials.present() && empty.endpoint->needApiKey && empty.endpoint->needSecret);
	Parsed noToken = parse("blobstore://k:s@s3.x.com/r");
	ASSERT(noToken.endpoint->credentials.get().securityToken.empty() && !noToken.endpoint->needSecret);
	// An '@' anywhere makes the text before it the credentials part.
	Parsed atInValue = parse("blobstore://s3.x.com/r?region=a@s3.y.com/q");
	ASSERT_EQ(atInValue.endpoint->host, "s3.y.com");
	// A query starting with '=' ends the parameters at once; an empty query is no parameter.
	ASSERT_EQ(parse("blobstore://s3.x.com/r?=1&sc=0").endpoint->knobs.secure_connection, 1);
	ASSERT_EQ(parse("blobstore://s3.x.com").resource, "");
	// Proxies: host:port, with or without "http://".
	Parsed proxied = parse("blobstore://s3.x.com/r", std::string("http://proxy.local:3128"));
	ASSERT(proxied.endpoint->useProxy && proxied.endpoint->proxyHost.get() == "proxy.local" &&
	       proxied.endpoint->proxyPort.get() == "3128");
	return Void();
}

TEST_CASE("/backup/s3/url/region") {
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"s3.us-west-2.amazonaws.com", "us-west-2"},
	    {"bucket.s3.eu-central-1.amazonaws.com", "eu-central-1"},
	    {"oss-cn-hangzhou.aliyuncs.com", "oss-cn-hangzhou"},
	    {"cos.ap-guangzhou.myqcloud.com", "ap-guangzhou"},
	    {"obs.af-south-1.myhuaweicloud.com", "af-south-1"},
	    {"S3.US-EAST-2.AMAZONAWS.COM", "us-east-2"},
	    {"s3.local", "local"},
	    {"mys3.example.com", ""},
	    {"example.com", ""},
	};
	for (const auto& [host, region] : cases)
		ASSERT_EQ(guessRegionFromHost(host), region);
	return Void();
}

TEST_CASE("/backup/s3/url/resourceUrl") {
	// Printed back, each URL opens an endpoint equal in what the URL carries.
	const std::vector<std::string> urls = {
	    "blobstore://k:s@s3.us-west-2.amazonaws.com/r",
	    "blobstore://k:s:t@s3.us-west-2.amazonaws.com:9000/a/b?bucket=x&rto=5&sc=0&header=X-Y:z",
	    "blobstore://k:s@127.0.0.1:9000/r?bucket=x&region=eu-1",
	    "blobstore://s3.us-west-2.amazonaws.com/r?bucket=x",
	};
	for (const std::string& url : urls) {
		Parsed p = parse(url);
		ASSERT_EQ(p.code, 0);
		const std::string bucket = p.ignored.count("bucket") ? p.ignored["bucket"] : "";
		const std::string printed = p.endpoint->getResourceUrl(p.resource, bucket.empty() ? "" : "bucket=" + bucket);
		Parsed again = parse(printed);
		ASSERT_EQ(again.code, 0);
		ASSERT_EQ(again.resource, p.resource);
		ASSERT_EQ(again.endpoint->host, p.endpoint->host);
		ASSERT_EQ(again.endpoint->service, p.endpoint->service);
		ASSERT_EQ(again.endpoint->region, p.endpoint->region);
		ASSERT_EQ(again.endpoint->knobs.getUrlParameters(), p.endpoint->knobs.getUrlParameters());
		ASSERT(again.ignored == p.ignored);
		ASSERT_EQ(again.endpoint->getResourceUrl(again.resource, ""), p.endpoint->getResourceUrl(p.resource, ""));
	}
	// Defaults print nothing; the time-out prints under its short alias.
	ASSERT_EQ(parse("blobstore://k:s@s3.a.com/r").endpoint->getResourceUrl("r", ""), "blobstore://k:s@s3.a.com/r");
	ASSERT_EQ(parse("blobstore://s3.a.com/r?request_timeout_min=9&cr=3&maxps=9").endpoint->knobs.getUrlParameters(),
	          "rto=9&cr=3&maxps=9");
	// Keys and secrets from the credential files are not printed; SDK credentials never are.
	ASSERT_EQ(parse("blobstore://:@s3.a.com/r").endpoint->getResourceUrl("r", ""), "blobstore://@s3.a.com/r");
	ASSERT_EQ(parse("blobstore://k:s@s3.a.com/r?sa=1").endpoint->getResourceUrl("r", ""),
	          "blobstore://s3.a.com/r?sa=1");

	// Request paths with path-style and bucket-named hosts.
	Reference<S3BlobStoreEndpoint> pathStyle = parse("blobstore://s3.a.com/r").endpoint;
	Reference<S3BlobStoreEndpoint> named = parse("blobstore://bk.s3.a.com/r").endpoint;
	ASSERT_EQ(bucketResourcePath(pathStyle, "bk", "o/p"), "/bk/o/p");
	ASSERT_EQ(bucketResourcePath(pathStyle, "bk", ""), "/bk");
	ASSERT_EQ(bucketResourcePath(named, "bk", "o"), "/o");
	ASSERT_EQ(bucketResourcePath(named, "bk", ""), "");
	return Void();
}
