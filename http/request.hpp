#pragma once
// A parsed request head as the server hands it to its handler. The body is never exposed: the
// server discards it after the answer.
#include <string>
#include <string_view>
#include <vector>

namespace vostrend::http {

// One header field; the name in normalised capitalisation ("Content-Type", "X-Forwarded-Prefix").
struct Header {
  std::string name;
  std::string value;
};

// First value of the field named `name` (compared without regard to case), or null.
const std::string* findHeaderValue(const std::vector<Header>& headers,
                                   std::string_view name) noexcept;

struct Request {
  std::string method;      // as received, case kept
  std::string target;      // request target exactly as received
  std::string path;        // percent-decoded path; "*" for the asterisk form
  std::string rawQuery;    // text after the first '?', undecoded
  bool hasQuery = false;   // whether the target held a '?' at all
  std::string schemeHost;  // "http://host:port" of an absolute-form target
  int versionMajor = 1;
  int versionMinor = 1;
  std::vector<Header> headers;                 // every field in order received
  std::string host;                            // target's host when absolute form, else Host field
  std::vector<std::string> transferEncodings;  // codings in order, e.g. {"chunked"}
  std::string peer;                            // "1.2.3.4:5678" or "[::1]:5678" (zone kept)
  std::string clientIp;                        // "1.2.3.4" or "::1"; empty when zoned

  // First value of the field named `name` (compared without regard to case), or null.
  const std::string* findHeader(std::string_view name) const noexcept;

  // Begins a new head in a reused request: sets the request line and clears everything derived
  // from a previous one (the fields are refilled by whoever parses them; the peer and the
  // client's IP stay).
  void startHead(std::string_view newMethod, std::string_view newTarget, int major, int minor);
};

// "content-type" -> "Content-Type": first letter and every letter after '-' upper, others lower.
std::string normaliseHeaderName(std::string_view name);

}  // namespace vostrend::http
