/*
 * Turns a handler's status, headers and body bytes into an HTTP/1.x answer for the sink. write()
 * gathers the body in pending_, so that a small one leaves in finish() with its Content-Length.
 * Once the buffer would overflow, the head goes out without a length, and the body continues in
 * chunks or, for HTTP/1.0, until the connection closes. terms_.keepAlive is lowered along the way
 * whenever the connection cannot serve another request. A failed send is kept in failure_ and
 * returned by later calls until reset() starts the next answer.
 */
#include "http/connection_response.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "http/header_tokens.hpp"
#include "http/http_date.hpp"
#include "http/status_text.hpp"

namespace vostrend::http {

namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// CR or LF in a name or value would end the field early and let a value forge headers.
void appendFlattened(std::string& out, std::string_view text) {
  // Each CR or LF becomes one space, so "a\r\nb" keeps its length; text already in `out` is
  // untouched.
  const std::size_t start = out.size();
  out += text;
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  appendFlattened(out, name);
  out += ": ";
  appendFlattened(out, value);
  out += kCrlf;
}

void appendNumber(std::string& out, std::uint64_t value, int base) {
  // Enough for 64 bits in the bases used here: at most 20 decimal or 16 hexadecimal digits.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
  out.append(digits, result.ptr);
}

void appendChunkSize(std::string& out, std::size_t size) {
  appendNumber(out, size, 16);
  out += kCrlf;
}

}  // namespace

// Clearing keeps the strings' capacity for the next answer. out_ may stay stale, as it is refilled
// before each use.
void ConnectionResponse::reset(const AnswerTerms& terms) {
  terms_ = terms;
  status_ = 200;
  handedOver_ = false;
  headers_.clear();
  headSent_ = false;
  chunked_ = false;
  failure_ = Failure::none();
  pending_.clear();
}

// The three stores are weighed separately against `keep`; the header list counts together with the
// text its entries hold.
void ConnectionResponse::releaseLargeStorage(std::size_t keep) {
  if (out_.capacity() > keep) std::string().swap(out_);
  if (pending_.capacity() > keep) std::string().swap(pending_);
  std::size_t held = headers_.capacity() * sizeof(Header);
  for (const Header& header : headers_) held += header.name.capacity() + header.value.capacity();
  if (held > keep) std::vector<Header>().swap(headers_);
}

bool ConnectionResponse::bodyAllowed() const noexcept {
  return !terms_.headRequest && status_ != 204 && status_ != 304 &&
         (status_ < 100 || status_ >= 200);
}

Failure ConnectionResponse::write(std::string_view bytes) {
  if (failure_.failed()) return failure_;
  handedOver_ = true;
  if (headSent_ && !bodyAllowed()) return Failure::none();
  if (pending_.size() + bytes.size() <= kBufferSize) {
    pending_.append(bytes);
    return Failure::none();
  }
  // Above kBufferSize, hence never zero: a chunk of size 0 would end the body. With 3000 bytes
  // pending and 2000 new ones overflowing the buffer, one chunk of 5000 goes out, announced as
  // "1388".
  const std::size_t chunkSize = pending_.size() + bytes.size();
  if (!headSent_) {
    if (!bodyAllowed()) {
      // No body goes out, but its length is no longer known.
      if (!terms_.http11) terms_.keepAlive = false;
      pending_.clear();
      buildHead(std::nullopt);
      return sendPieces({out_});
    }
    // Both chunked_ and keepAlive must be settled before buildHead(), which writes the fields that
    // announce them.
    chunked_ = terms_.http11;
    // HTTP/1.0 has no chunking: the body ends where the connection does.
    if (!chunked_) terms_.keepAlive = false;
    buildHead(std::nullopt);
  } else {
    out_.clear();
    if (chunked_) out_ += kCrlf;  // ends the previous chunk
  }
  if (chunked_) appendChunkSize(out_, chunkSize);
  Failure result = sendPieces({out_, pending_, bytes});
  pending_.clear();
  return result;
}

Failure ConnectionResponse::finish() {
  if (failure_.failed()) return failure_;
  handedOver_ = true;
  if (!headSent_) {
    // Differs from bodyAllowed() only for HEAD: 120 bytes written there still yield
    // "Content-Length: 120", but are not sent.
    const bool lengthAllowed =
        status_ != 204 && status_ != 304 && (status_ < 100 || status_ >= 200);
    buildHead(lengthAllowed ? std::optional<std::uint64_t>(pending_.size()) : std::nullopt);
    return sendPieces({out_, bodyAllowed() ? std::string_view(pending_) : std::string_view()});
  }
  if (!bodyAllowed()) return Failure::none();
  if (!chunked_) {
    if (pending_.empty()) return Failure::none();
    return sendPieces({pending_});
  }
  // A chunk is sent without its closing line end, so one is still owed here. Ten pending bytes go
  // out as "\r\na\r\n", the bytes, then the line end and the last chunk.
  out_.assign(kCrlf);
  if (pending_.empty()) {
    out_ += kLastChunk;
    return sendPieces({out_});
  }
  appendChunkSize(out_, pending_.size());
  return sendPieces({out_, pending_, "\r\n0\r\n\r\n"});
}

void ConnectionResponse::buildHead(std::optional<std::uint64_t> length) {
  headSent_ = true;
  handedOver_ = true;
  out_.clear();
  appendStatusLine(out_, status_);
  // Sorted by name, fields of one name in the order set: an insertion sort, stable and without
  // the temporary buffer std::stable_sort allocates, for the few fields an answer has.
  for (auto it = headers_.begin(); it != headers_.end(); ++it) {
    // The first place after equal names, which keeps fields of one name in their order.
    const auto place =
        std::upper_bound(headers_.begin(), it, *it,
                         [](const Header& a, const Header& b) { return a.name < b.name; });
    std::rotate(place, it, it + 1);
  }
  // A handler's Date replaces the current time, so exactly one is sent.
  std::string_view date = httpDateNow();
  for (const Header& header : headers_) {
    if (header.name == "Date") {
      date = header.value;
    } else if (header.name == "Connection") {
      // Only "close" is heeded; the field itself is not copied, as the server writes its own
      // below.
      if (hasToken(header.value, "close")) terms_.keepAlive = false;
    } else if (header.name != "Content-Length" && header.name != "Transfer-Encoding") {
      // The server owns the framing fields; a handler's own would contradict them.
      appendField(out_, header.name, header.value);
    }
  }
  appendField(out_, "Date", date);
  if (length) {
    out_ += "Content-Length: ";
    appendNumber(out_, *length, 10);
    out_ += kCrlf;
  }
  // HTTP/1.1 connections persist by default, so there the close must be announced.
  if (!terms_.keepAlive && terms_.http11) {
    out_ += "Connection: close\r\n";
  } else if (terms_.keepAlive && terms_.announceKeepAlive) {
    out_ += "Connection: keep-alive\r\n";
  }
  if (chunked_) out_ += "Transfer-Encoding: chunked\r\n";
  out_ += kCrlf;
}

// Drops empty pieces and succeeds without calling the sink if none is left.
template <std::size_t N>
Failure ConnectionResponse::sendPieces(const std::string_view (&pieces)[N]) {
  static_assert(N <= ResponseSink::kMaxPieces, "more pieces than one send carries");
  std::array<std::string_view, N> nonEmpty;
  std::size_t count = 0;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) nonEmpty[count++] = piece;
  }
  if (count == 0) return Failure::none();
  failure_ = sink_.send(std::span<const std::string_view>(nonEmpty.data(), count));
  // Part of the answer may already be out, so no other can follow on this connection.
  if (failure_.failed()) terms_.keepAlive = false;
  return failure_;
}

}  // namespace vostrend::http
