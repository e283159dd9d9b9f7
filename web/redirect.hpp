#pragma once
// The answer to a GET whose path is a route's path with one surplus trailing slash: 301 to the
// path without it, behind the forwarded prefix, with the query kept. No handler chain runs.
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "web/response_writer.hpp"

namespace vostrend::web {

struct TrailingSlashRedirect {
  std::string newPath;   // decoded path the redirect points to
  std::string target;    // percent-encoded new path, plus "?" and the raw query if there was one
  std::string location;  // what the body links to
  std::string header;    // the Location header value: location with bytes >= 128 as %xx
  std::string body;
};

// The forwarded prefix of an X-Forwarded-Prefix value; empty when it yields none.
std::string forwardedPrefix(std::string_view value);

TrailingSlashRedirect trailingSlashRedirect(const http::Request& request);

// Writes the debug notice and the answer.
void redirectTrailingSlash(const http::Request& request, ResponseWriter& writer);

}  // namespace vostrend::web
