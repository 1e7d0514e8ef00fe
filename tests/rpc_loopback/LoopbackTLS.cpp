// Test chains for the TLS run of the loopback test: the client's identity goes into this process's
// TLS configuration, the server's into the environment its children inherit. Both are given as
// paths: an explicit path wins over the environment, while explicit bytes would not.
#include "LoopbackTLS.h"

#include <vector>

#include "flow/memory/Arena.h"
#include "flow/platform/Files.h"
#include "flow/tls/MkCert.h"
#include "flow/net/Network.h"
#include "flow/tls/TLSConfig.h"

namespace {

// Writes the chain (leaf first), its leaf's key and the root of the other side's chain.
template <class FileSet>
void writeIdentity(const FileSet& files, Arena& arena, const std::vector<mkcert::CertAndKeyRef>& chain,
                   const std::vector<mkcert::CertAndKeyRef>& trusted) {
	writeFileBytes(files.certificate.getFileName(), mkcert::concatCertificateChain(arena, chain).toString());
	writeFileBytes(files.key.getFileName(), chain.front().keyPem.toString());
	writeFileBytes(files.authority.getFileName(), trusted.back().certPem.toString());
}

} // namespace

LoopbackTLS::LoopbackTLS() {
	Arena arena;
	const std::vector<mkcert::CertAndKeyRef> serverChain =
	    mkcert::makeCertificateChain(arena, 3, mkcert::ESide::Server);
	const std::vector<mkcert::CertAndKeyRef> clientChain =
	    mkcert::makeCertificateChain(arena, 3, mkcert::ESide::Client);
	writeIdentity(server, arena, serverChain, clientChain);
	writeIdentity(client, arena, clientChain, serverChain);

	setEnvironmentVar("QVN_TLS_CERTIFICATE_FILE", server.certificate.getFileName().c_str(), 1);
	setEnvironmentVar("QVN_TLS_KEY_FILE", server.key.getFileName().c_str(), 1);
	setEnvironmentVar("QVN_TLS_CA_FILE", server.authority.getFileName().c_str(), 1);

	TLSConfig& config = g_network->getTLSConfig();
	config.setCertificatePath(client.certificate.getFileName());
	config.setKeyPath(client.key.getFileName());
	config.setCAPath(client.authority.getFileName());
}
