// encodeBase64String: standard base64 (RFC 4648 alphabet, '=' padding) with a line feed after
// every 72 output characters and one at the end, the form the Content-MD5 value and request
// signing start from.
#pragma once

#include <string>

std::string encodeBase64String(const std::string& bytes);
