// Certificate reload on change: watches the certificate, key and CA files of a TLS configuration
// by polling their modification times every TLS_CERT_REFRESH_DELAY_SECONDS (0 or less: off) and,
// after a change, installs a new TLS context and policy for the connections made from then on.
// Established connections keep what they were made with; a failed reload keeps the current ones.
#pragma once

#include <functional>
#include <string>

#include "flow/actor/AsyncVar.h"
#include "flow/actor/Future.h"
#include "flow/tls/TLSConfig.h"
#include "flow/tls/TLSContext.h"
#include "flow/tls/TLSPolicy.h"

namespace N2 {

// Never ready while it runs; dropping it stops it and its watchers. Writes
// "TLSCertificateRefreshBegin", then "TLSCertificateRefreshSucceeded" or
// "TLSCertificateRefreshMismatch" (with "mismatches", the failures in a row).
Future<Void> reloadCertificatesOnChange(TLSConfig config, std::function<void()> onPolicyFailure,
                                        AsyncVar<TLSContextRef>* contextVar, Reference<TLSPolicy>* policy);

// Polls one file every *intervalSeconds (read before each wait) and fires `fileChanged` when its
// time differs from the last one seen, or when it can be examined again after a failure (traced
// as `errorType` with "File"). The first check only records the time. An empty name ends at once.
Future<Void> watchFileForChanges(std::string fileName, AsyncTrigger* fileChanged, const int* intervalSeconds,
                                 const char* errorType);

} // namespace N2
