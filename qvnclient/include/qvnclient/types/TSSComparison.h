// Comparison of a storage server's reply with its testing storage server's (TSS) reply to the same
// read: whether they agree, the event type of a disagreement and the details that describe it.
// The storage load balancer owns the event and everything around it.
#pragma once

#include <string>

#include "flow/trace/Trace.h"
#include "qvnclient/interfaces/StorageReadMessages.h"

// The bytes when at most 12 long, else "(%d)%08x" with the length and CRC-32C.
std::string traceChecksumValue(StringRef value);

bool TSS_doCompare(const GetValueReply& src, const GetValueReply& tss);
bool TSS_doCompare(const GetKeyReply& src, const GetKeyReply& tss);
bool TSS_doCompare(const GetKeyValuesReply& src, const GetKeyValuesReply& tss);
// Rows agree in key, value and secondary read; of a range read only its bounds and rows count.
bool TSS_doCompare(const GetMappedKeyValuesReply& src, const GetMappedKeyValuesReply& tss);
bool TSS_doCompare(const WatchValueReply& src, const WatchValueReply& tss);

const char* TSS_mismatchEventType(const GetValueRequest&);
const char* TSS_mismatchEventType(const GetKeyRequest&);
const char* TSS_mismatchEventType(const GetKeyValuesRequest&);
const char* TSS_mismatchEventType(const GetKeyValuesStreamRequest&);
const char* TSS_mismatchEventType(const GetMappedKeyValuesRequest&);
// Watch replies always agree, so they never have a mismatch to report.
const char* TSS_mismatchEventType(const WatchValueRequest&);

void TSS_addMismatchDetails(TraceEvent& event, const GetValueRequest& req, const GetValueReply& src,
                            const GetValueReply& tss);
void TSS_addMismatchDetails(TraceEvent& event, const GetKeyRequest& req, const GetKeyReply& src,
                            const GetKeyReply& tss);
// The summary, then the first differing position.
void TSS_addMismatchDetails(TraceEvent& event, const GetKeyValuesRequest& req, const GetKeyValuesReply& src,
                            const GetKeyValuesReply& tss);
// The summary only.
void TSS_addMismatchDetails(TraceEvent& event, const GetMappedKeyValuesRequest& req, const GetMappedKeyValuesReply& src,
                            const GetMappedKeyValuesReply& tss);
void TSS_addMismatchDetails(TraceEvent& event, const WatchValueRequest& req, const WatchValueReply& src,
                            const WatchValueReply& tss);
