#pragma once
// What a request's head decides about its exchange before any handler runs: an expectation the
// server refuses, how the answer is framed, whether the connection may stay open, and whether a
// chunked body is read before the handler. A pure function of the parsed head and its framing.
#include <cstdint>

#include "http/connection_response.hpp"
#include "http/framing_rules.hpp"
#include "http/request.hpp"

namespace vostrend::http {

// A body longer than this is not drained: the answer says "Connection: close" and the
// connection closes after it.
inline constexpr std::uint64_t kDrainLimit = 256 * 1024;

struct ExchangeTerms {
  bool expectationRefused = false;  // an Expect other than 100-continue: 417, then close
  AnswerTerms answer;               // framing and keep-alive as far as the head goes
  bool bodyFirst = false;           // a chunked body is read (up to the limit) before the handler
};

ExchangeTerms exchangeTerms(const Request& request, const BodyFraming& framing);

}  // namespace vostrend::http
