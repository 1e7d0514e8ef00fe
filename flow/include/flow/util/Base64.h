// Base64 (the standard alphabet, padded with "=") and base64url (the URL-safe alphabet, unpadded,
// as in JSON web keys and tokens). Decoding is strict: a character outside the alphabet, padding
// where it does not belong, or a length no encoder produces makes the text invalid.
#pragma once

#include <string>
#include <string_view>

#include "flow/util/Optional.h"

std::string base64Encode(std::string_view bytes);
// Absent when `text` is not valid base64.
Optional<std::string> base64Decode(std::string_view text);

std::string base64UrlEncode(std::string_view bytes);
// Absent when `text` is not valid unpadded base64url.
Optional<std::string> base64UrlDecode(std::string_view text);
