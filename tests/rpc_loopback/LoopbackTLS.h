// The TLS identities of the loopback test: a server and a client certificate chain whose roots each
// trust the other, written to temporary files that go with this object. The client process names
// its own files in its TLS configuration and hands the server's to the server processes it starts
// through the TLS environment variables.
#pragma once

#include "flow/util/NonCopyable.h"
#include "flow/platform/TmpFile.h"

class LoopbackTLS : NonCopyable {
public:
	// After the network exists and before its first connection; before any server starts.
	LoopbackTLS();

private:
	// Certificate chain, key and trusted root of one side.
	struct Files {
		TmpFile certificate;
		TmpFile key;
		TmpFile authority;
	};
	Files server;
	Files client;
};
