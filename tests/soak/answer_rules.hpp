#pragma once
// What the service answers to a well-formed request, derived from its rules rather than from what
// a running copy says. Routing: GET /check, GET /avatars/:id (the file's bytes or the not-found
// detail), the 301 for a surplus trailing slash, and "404 page not found" for everything else,
// every method but GET included. Framing: handler fields sorted by name, then Date, then
// Content-Length for a body within the 2048-byte buffer; a larger body goes out as one chunk on
// HTTP/1.1 and up to the close on HTTP/1.0; Connection: close or keep-alive where it applies.
// Only plain targets are understood (no percent escapes, nothing HTML escaping would change).
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vostrend::testing {

// The Date value the server writes, e.g. "Tue, 29 Dec 2026 06:31:40 GMT".
inline constexpr std::size_t kDateLength = 29;

// The parts of a request the answer depends on.
struct RequestShape {
  std::string method;      // "GET", "HEAD", "POST"
  std::string target;      // origin form, plain
  int minorVersion = 1;    // HTTP/1.<minorVersion>
  std::string connection;  // Connection field value ("close", "keep-alive"), empty when absent
};

// One expected answer, byte for byte.
struct ExpectedAnswer {
  std::string bytes;                       // with a placeholder Date value at dateAt
  std::size_t dateAt = std::string::npos;  // offset of the Date value, npos when none
  bool bodyless = false;                   // a HEAD answer: no body whatever the head says
  bool closes = false;                     // the server ends the connection after it
};

// Contents of the avatars directory by file name.
using AvatarFiles = std::map<std::string, std::string>;

// The answer to `request`; nullopt when the target is not plain.
std::optional<ExpectedAnswer> expectedAnswer(const RequestShape& request,
                                             const AvatarFiles& avatars);

// Whether `value` has the shape of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
bool looksLikeHttpDate(std::string_view value);

}  // namespace vostrend::testing
