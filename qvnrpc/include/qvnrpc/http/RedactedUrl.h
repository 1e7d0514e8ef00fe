// redactedUrl: a URL as it may appear in traces, errors and printed lines. Container and blob
// store URLs carry their credentials between "://" and the first '@'; that text is dropped.
#pragma once

#include <string>

std::string redactedUrl(const std::string& url);
