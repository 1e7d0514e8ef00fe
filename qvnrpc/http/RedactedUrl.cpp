// The one place that strips credentials from URLs before they are shown anywhere.
#include "qvnrpc/http/RedactedUrl.h"

std::string redactedUrl(const std::string& url) {
	const size_t scheme = url.find("://");
	if (scheme == std::string::npos) return url;
	const size_t start = scheme + 3;
	const size_t at = url.find('@', start);
	if (at == std::string::npos) return url;
	return url.substr(0, start) + url.substr(at);
}
