#pragma once
// Reading a request target: the origin form "/path?query", the absolute form
// "scheme://host[:port]/path?query" and the asterisk form "*". The path is percent-decoded;
// the query is kept as received.
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace vostrend::http {

// Fills path, rawQuery, hasQuery, schemeHost and (absolute form only) host. Returns false for a
// target of any other form or with a malformed escape in its path.
bool parseTarget(std::string_view target, Request& request);

// "%2F" becomes '/', '+' stays '+'. Returns false (and leaves `out` unspecified) for a '%' that
// is not followed by two hexadecimal digits.
bool percentDecode(std::string_view text, std::string& out);

}  // namespace vostrend::http
