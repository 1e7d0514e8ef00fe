// The libb64 encoder, whose line form is exactly the one wanted.
#include "qvnrpc/http/Base64String.h"

extern "C" {
#include <b64/cencode.h>
}

std::string encodeBase64String(const std::string& bytes) {
	// 4 characters per 3 bytes, a line feed per 72 characters, padding and the last line feed.
	std::string out(bytes.size() / 3 * 4 + bytes.size() / 54 + 8, '\0');
	base64_encodestate state;
	base64_init_encodestate(&state);
	int n = base64_encode_block(bytes.data(), int(bytes.size()), out.data(), &state);
	n += base64_encode_blockend(out.data() + n, &state);
	out.resize(size_t(n));
	return out;
}
