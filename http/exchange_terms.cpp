#include "http/exchange_terms.hpp"

#include "http/header_tokens.hpp"

namespace vostrend::http {

namespace {

bool anyFieldHasToken(const Request& request, std::string_view name, std::string_view token) {
  for (const Header& header : request.headers) {
    if (equalsIgnoreCase(header.name, name) && hasToken(header.value, token)) return true;
  }
  return false;
}

}  // namespace

ExchangeTerms exchangeTerms(const Request& request, const BodyFraming& framing) {
  ExchangeTerms terms;
  bool expectContinue = false;
  if (const std::string* expect = request.findHeader("Expect"); expect && !expect->empty()) {
    expectContinue = equalsIgnoreCase(*expect, "100-continue");
    terms.expectationRefused = !expectContinue;
  }
  AnswerTerms& answer = terms.answer;
  answer.headRequest = request.method == "HEAD";
  answer.http11 = request.versionMajor > 1 || request.versionMinor >= 1;
  const bool askedClose = anyFieldHasToken(request, "Connection", "close");
  if (answer.http11) {
    answer.keepAlive = !askedClose;
  } else {
    answer.keepAlive = !askedClose && anyFieldHasToken(request, "Connection", "keep-alive");
    answer.announceKeepAlive = answer.keepAlive;
  }
  const std::uint64_t length = framing.contentLength.value_or(0);
  const bool hasBody = framing.chunked || length > 0;
  // The client waits for a go-ahead that never comes; reading its body could stall for ever.
  if (expectContinue && hasBody) answer.keepAlive = false;
  if (length > kDrainLimit) answer.keepAlive = false;
  // Read before the handler, a malformed chunk gets its 400 whenever it arrives, not only when it
  // came along with the head.
  terms.bodyFirst = framing.chunked && !expectContinue;
  return terms;
}

}  // namespace vostrend::http
