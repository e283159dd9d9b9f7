#pragma once
// The response writer a connection hands its handler: frames the answer (Content-Length within
// the 2048-byte buffer, chunked or close-delimited beyond it), orders the head, and decides with
// the connection whether it stays open. The bytes go out through a ResponseSink.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/failure.hpp"
#include "http/response.hpp"

namespace vostrend::http {

// What a connection offers its response writer.
class ResponseSink {
 public:
  // The most pieces one send carries: head or chunk framing, held-back bytes, new bytes.
  static constexpr std::size_t kMaxPieces = 3;

  virtual ~ResponseSink() = default;
  // Sends the pieces, at most kMaxPieces of them, in order with one gathered write.
  virtual Failure send(std::span<const std::string_view> pieces) = 0;
};

// How the request asks to be answered.
struct AnswerTerms {
  bool headRequest = false;        // HEAD: lengths but no body bytes
  bool http11 = true;              // request version 1.1 or later: chunking and "Connection: close"
  bool keepAlive = true;           // the connection may stay open as far as the request goes
  bool announceKeepAlive = false;  // HTTP/1.0 keep-alive: say so when it holds
};

class ConnectionResponse final : public Response {
 public:
  explicit ConnectionResponse(ResponseSink& sink) : sink_(sink) {}

  // Starts a new answer: status 200, no headers, nothing buffered.
  void reset(const AnswerTerms& terms);

  Failure write(std::string_view bytes) override;
  // Called after the handler returned: sends what is still buffered and ends the body.
  Failure finish();

  // Whether the connection must close once finish() is done; final after finish().
  bool closeAfter() const noexcept { return !terms_.keepAlive; }
  // Frees the answer's storage where it outgrew `keep` bytes (a long redirect target, say).
  void releaseLargeStorage(std::size_t keep);

 private:
  // Builds the head into out_; `length` when the whole body is known.
  void buildHead(std::optional<std::uint64_t> length);
  // Sends the non-empty pieces; no more pieces than the sink takes can be passed.
  template <std::size_t N>
  Failure sendPieces(const std::string_view (&pieces)[N]);
  bool bodyAllowed() const noexcept;

  ResponseSink& sink_;
  AnswerTerms terms_;
  bool headSent_ = false;
  bool chunked_ = false;
  // The first failed send; every later write and finish fails alike.
  Failure failure_ = Failure::none();
  std::string pending_;  // body bytes held back, at most kBufferSize
  std::string out_;      // head or chunk framing, reused across answers
};

}  // namespace vostrend::http
