// StatusObject: a status document (or a part of one) as a JSON object, and readJSONStrict, the
// reader of status texts that come from the cluster: one JSON value with nothing but white space
// after it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

using StatusObject = nlohmann::json;

// Throws json_malformed (2401) for a text that is not one JSON value and json_eof_expected (2402)
// for text after it. Comments ("//" to the end of the line, "/* */") are white space when
// `allowComments` is set. In a simulated process the offending text is printed first.
StatusObject readJSONStrict(const std::string& text, bool allowComments = false);

// The same, for texts that must hold a JSON object: any other value is json_malformed.
StatusObject readJSONObjectStrict(const std::string& text, bool allowComments = false);
