#pragma once
// The checks on a request head that decide where its body ends. The parser is lenient with some
// shapes that let two parties disagree on that end (request smuggling); they are refused here.
#include <cstdint>
#include <optional>

#include "http/request.hpp"

namespace vostrend::http {

struct BodyFraming {
  bool chunked = false;
  std::optional<std::uint64_t> contentLength;  // set when a Content-Length field was given
};

// Reads Content-Length and Transfer-Encoding of `request` (filling its transferEncodings).
// Refuses: differing Content-Length values, Content-Length beside Transfer-Encoding, codings
// that do not end in exactly one "chunked", chunked on HTTP/1.0.
std::optional<BodyFraming> checkFraming(Request& request);

// HTTP/1.1 needs exactly one Host field; no version may carry two; the host holds only the
// bytes a host and port can.
bool checkHost(const Request& request);

}  // namespace vostrend::http
