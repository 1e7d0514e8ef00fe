// The process-wide face of trace logging: open, flush and close the trace files, choose their
// record format, and set what the trace log stamps on every record. Everything forwards to the
// process's trace log, which takes its own lock, so these are safe from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/actor/ThreadFuture.h"
#include "flow/trace/TraceLog.h"

// Opens the trace log once (later calls change nothing). The files are named
// <directory>/<baseName>.<address or 0.0.0.0>.<identifier, port or pid>.<unix seconds>.<6 random>...
// An empty directory is ".", an empty base name "trace". With logTraceEventMetrics, events also feed
// the time-series event metrics.
void startTraceLogging(Optional<NetworkAddress> address, uint64_t rollSize, uint64_t maxLogsSize, std::string directory,
                       std::string baseName, std::string logGroup, std::string identifier,
                       std::string tracePartialFileSuffix, bool logTraceEventMetrics = false);
void stopTraceLogging();
// A barrier set once everything traced so far is written; set already while the log is closed.
ThreadFuture<Void> requestTraceFlush();
// Blocks until everything traced so far is written (not under simulation, nor on the writer thread
// itself, which cannot wait for itself); throws the error the flush carries.
void flushTraceLogNow();
bool isTraceLoggingOn();

void addProcessTraceRole(const std::string& role);
void removeProcessTraceRole(const std::string& role);
void setProcessLogGroup(const std::string& logGroup);
// A field appended to every record annotated from now on; a name may be added once.
void addProcessTraceField(const std::string& name, const std::string& value);
bool hasTraceLocalAddress();
void setProcessTraceAddress(const NetworkAddress& address);

// "json" or "xml", any letter case, while the log is closed; anything else selects XML, traces
// "UnrecognizedTraceFormat" and answers false.
bool chooseTraceFormat(const std::string& format);
bool isKnownTraceFormat(const std::string& format);
// "now" (network time, the default) or "realtime" (the wall clock) for the Time field, any letter
// case, while the log is closed; anything else traces "UnrecognizedTraceClockSource" and answers false.
bool chooseTraceClock(const std::string& source);
bool isKnownTraceClock(const std::string& source);
std::string traceFileExtension();
// The trace log's open problems ("trace_log_could_not_create_file", "trace_log_file_write_error").
void collectTraceLogIssues(std::set<std::string>& out);
