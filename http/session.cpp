/*
 * Serves one connection's requests on a fiber: begin() takes the connection and starts serve(),
 * which repeats serveOne() until the socket runs empty or the connection must end, and ended()
 * hands the session back to the worker. Bytes enter buffer_ through socketEmpty() or readSome();
 * readHead() parses them from the front, takeBuffered() counts off the body, and what remains
 * begins the next request. Answers leave through send(). Waiting for socket readiness goes through
 * awaitSocket(), which also restarts the per-turn counters.
 */
#include "http/session.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "base/console.hpp"
#include "base/errno_text.hpp"
#include "base/logger.hpp"
#include "base/task_waiter.hpp"
#include "http/connection.hpp"
#include "http/endpoint_text.hpp"
#include "http/error_text.hpp"
#include "http/exchange_terms.hpp"
#include "http/framing_rules.hpp"
#include "http/header_tokens.hpp"
#include "http/http_date.hpp"
#include "http/request_target.hpp"
#include "http/server_answers.hpp"
#include "http/stack_pool.hpp"
#include "http/worker.hpp"

namespace vostrend::http {

namespace {

namespace beasthttp = boost::beast::http;
using boost::system::error_code;

// 1,052,672 bytes. A head of exactly this size still passes; one byte more is answered with 431.
constexpr std::uint32_t kHeaderLimit = (1u << 20) + 4096;
// Reads take at most this much at once.
constexpr std::size_t kReadSize = 64 * 1024;
// Between requests a connection keeps at most this much of each kind of storage.
constexpr std::size_t kKeptStorage = 8 * 1024;
constexpr std::size_t kKeptFields = 64;
constexpr auto kLinger = std::chrono::milliseconds(500);
// Requests served, or bytes sent, one after another without waiting for the socket before the
// fiber lets the worker's other connections run: a client that keeps its socket full, or reads a
// long answer as fast as it comes, must not hold the thread.
constexpr unsigned kRequestsPerTurn = 16;
constexpr std::size_t kBytesPerTurn = 1024 * 1024;

constexpr std::string_view kSemicolonWarning =
    "http: URL query contains semicolon, which is no longer a supported separator; parts of the "
    "query may be stripped when parsed; see https://url.spec.whatwg.org/#urlencoded-parsing";

}  // namespace

Session::Session(Worker& worker, const Handler& handler,
                 const boost::asio::any_io_executor& executor)
    : worker_(worker),
      handler_(handler),
      timer_(executor),
      response_(*this),
      consoleWaiter_(executor, *this) {}

// Needs connection_, so it may be called only between begin() and ended().
int Session::fd() const noexcept { return connection_->fd(); }

void Session::begin(std::shared_ptr<Connection> connection) {
  connection_ = std::move(connection);
  // What the last connection left unread (after a closing answer, say) is not this one's.
  buffer_.clear();
  try {
    request_.peer = connection_->peer();
    request_.clientIp = connection_->clientIp();
    start(PooledStack(worker_.stacks()), [this] { serve(); });
  } catch (const std::bad_alloc&) {
    // Without a stack the fiber never ran, so ended() will not drop the connection; a pooled
    // session must not keep it alive.
    connection_.reset();
    throw;
  }
}

// Only the linger wait in close() uses this timer, so cancelling it cuts that wait short.
void Session::abort() { timer_.cancel(); }

void Session::serve() {
  connection_->setSession(this);
  // The session is reused, so the previous connection's values must go. keepOpen_ stays false on
  // every way out except the idle one, so an exception also ends the connection.
  keepOpen_ = false;
  servedInARow_ = 0;
  sentInARow_ = 0;
  try {
    while (!connection_->aborted()) {
      // The buffer is asked first: a pipelined request already received must be served without
      // touching the socket. When both are empty the fiber ends and its stack is free for others.
      if (buffer_.size() == 0 && socketEmpty()) {
        keepOpen_ = true;
        return;
      }
      if (!serveOne()) return;
      if (++servedInARow_ == kRequestsPerTurn) letOthersRun();
    }
  } catch (const boost::context::detail::forced_unwind&) {
    // Boost.Context throws this to unwind a fiber that is destroyed while suspended. It has to
    // leave the fiber; the catch-all below would swallow it.
    throw;
  } catch (const std::bad_alloc&) {
    base::exitOutOfMemory();
  } catch (const std::exception& error) {
    base::logLine("http: panic serving " + request_.peer + ": " + error.what());
  } catch (...) {
    base::logLine("http: panic serving " + request_.peer + ": unknown exception");
  }
}

bool Session::socketEmpty() {
  // The last read emptied the socket, and it has not become readable since.
  if (!connection_->readable()) return true;
  // The probe is a real read into buffer_, so when a request is there its first bytes are already
  // fetched for readHead().
  const ssize_t n = receive(buffer_.prepare(boost::beast::read_size(buffer_, kReadSize)));
  if (n > 0) {
    buffer_.commit(static_cast<std::size_t>(n));
    return false;
  }
  // Nothing there; or the end or a failure, which the next read reports again.
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

ssize_t Session::receive(boost::asio::mutable_buffer buffer) {
  const ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), 0);
  // A read that fills the buffer proves nothing about what is left, so only a shorter one is
  // reported. Callers look at errno after a failure, so nothing called here may change it.
  if (n > 0 && static_cast<std::size_t>(n) < buffer.size()) {
    connection_->readShort();
  } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    connection_->readNothing();
  }
  return n;
}

void Session::ended() {
  std::shared_ptr<Connection> connection = std::move(connection_);
  connection->setSession(nullptr);
  // Worked out before giveBack(), since members may not be touched afterwards; the last line uses
  // only locals.
  const bool waitOn = keepOpen_ && !connection->aborted();
  releaseLargeStorage();
  worker_.giveBack(*this);  // may destroy this session
  if (waitOn) connection->waitReadable();
}

bool Session::serveOne() {
  RequestParser parser(request_);  // parsers are single-use
  const HeadRead head = readHead(parser);
  if (head == HeadRead::gone) return closeQuietly();
  // If the input is not the preface, control falls through to the 400 two lines down.
  if (head == HeadRead::badVersion && readPreface()) return servePreface();
  if (head == HeadRead::tooLarge) return refuse(kHeadTooLarge);
  if (head != HeadRead::complete || !completeHead()) return refuse(kBadRequest);
  const std::optional<BodyFraming> framing = checkFraming(request_);
  if (!framing || !checkHost(request_)) return refuse(kBadRequest);
  startBody(*framing);
  // Chunks that arrived along with the head are checked before the handler runs, while a 400 is
  // still possible. Other results are left for the later body steps.
  if (framing->chunked && takeBuffered(kDrainLimit) == BodyRead::malformed) {
    return refuse(kBadRequest);
  }
  ExchangeTerms terms = exchangeTerms(request_, *framing);
  if (terms.expectationRefused) return refuse(expectationFailed());
  if (terms.bodyFirst) {
    const BodyRead body = discardBody(kDrainLimit);
    if (body == BodyRead::malformed) return refuse(kBadRequest);
    if (body == BodyRead::gone) return closeQuietly();
    // The handler still runs, but the rest of the body stays unread, so no further request can be
    // found behind it.
    if (body != BodyRead::complete) terms.answer.keepAlive = false;  // too long to drain
  }

  if (answer(terms.answer).failed()) return closeQuietly();  // the client has gone
  if (response_.closeAfter()) {
    // Lingers only if input is left unread, in the body or behind it.
    close(!bodyDone() || buffer_.size() > 0);
    return false;
  }
  // Leftover body bytes would be parsed as the next request head. The limit covers the whole body,
  // including what was taken before the handler ran.
  if (!bodyDone() && discardBody(kDrainLimit) != BodyRead::complete) {
    close(true);
    return false;
  }
  releaseLargeStorage();
  return true;
}

bool Session::refuse(std::string_view answer) {
  answerFixed(answer);
  return false;
}

bool Session::closeQuietly() {
  close(false);
  return false;
}

Failure Session::answer(const AnswerTerms& terms) {
  base::TaskWaiterScope console(&consoleWaiter_);
  Request& request = request_;
  response_.reset(terms);
  if (!(request.method == "OPTIONS" && request.target == "*")) handler_(request, response_);
  Failure failure = response_.finish();
  if (request.hasQuery && request.rawQuery.find(';') != std::string::npos) {
    base::logLine(kSemicolonWarning);
  }
  return failure;
}

bool Session::readPreface() {
  while (true) {
    // Taken anew in each round, because readSome() may move the buffer's storage. With only the 14
    // bytes "PRI * HTTP/2.0" received, the prefix matches and more is read; at 18 bytes the match
    // is whole. A mismatch consumes nothing.
    const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const std::size_t known = std::min(data.size(), kHttp2Preface.size());
    if (data.substr(0, known) != kHttp2Preface.substr(0, known)) return false;
    if (known == kHttp2Preface.size()) {
      buffer_.consume(kHttp2Preface.size());
      return true;
    }
    error_code ec;
    const std::size_t n = readSome(4096, ec);
    if (ec) return false;
    buffer_.commit(n);
  }
}

bool Session::servePreface() {
  // This request skips completeHead(), so its path is filled in by hand.
  request_.startHead("PRI", "*", 2, 0);
  request_.path = "*";
  request_.headers.clear();
  AnswerTerms terms;
  terms.keepAlive = false;
  const bool sent = !answer(terms).failed();
  close(sent);
  return false;
}

Session::HeadRead Session::readHead(RequestParser& parser) {
  // The parser's own limit is not exact; the head's bytes are counted here instead.
  parser.header_limit(std::numeric_limits<std::uint32_t>::max());
  // The parser is dropped once the head is done; body bytes are counted in takeBuffered().
  parser.body_limit(boost::none);
  std::size_t taken = 0;  // head bytes the parser has consumed
  while (true) {
    if (buffer_.size() > 0) {
      error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      taken += used;
      if (!ec && parser.is_header_done()) {
        // One read can carry the end of the head past the limit, so a complete head is measured
        // too. The size is kept for releaseLargeStorage().
        headBytes_ = taken;
        return taken > kHeaderLimit ? HeadRead::tooLarge : HeadRead::complete;
      }
      if (ec == beasthttp::error::bad_version) return HeadRead::badVersion;
      if (ec && ec != beasthttp::error::need_more) return HeadRead::malformed;
    }
    // A head within the limit would be complete by now.
    if (taken + buffer_.size() > kHeaderLimit) return HeadRead::tooLarge;
    error_code ec;
    const std::size_t n = readSome(boost::beast::read_size(buffer_, kReadSize), ec);
    if (ec) return HeadRead::gone;
    buffer_.commit(n);
  }
}

bool Session::completeHead() {
  Request& request = request_;
  if (!parseTarget(request.target, request)) return false;
  // A host named in the target takes precedence over the Host field.
  if (request.schemeHost.empty()) {
    if (const std::string* host = request.findHeader("Host")) request.host = *host;
  }
  return true;
}

void Session::startBody(const BodyFraming& framing) {
  chunkedBody_ = framing.chunked;
  chunkedDone_ = false;
  // Without chunks or a length this is 0, so bodyDone() holds at once.
  bodyLeft_ = framing.contentLength.value_or(0);
  bodyTaken_ = 0;
  if (chunkedBody_) chunked_.reset();
}

bool Session::bodyDone() const noexcept { return chunkedBody_ ? chunkedDone_ : bodyLeft_ == 0; }

std::uint64_t Session::bodyTaken() const noexcept {
  return chunkedBody_ ? chunked_.bytesTaken() : bodyTaken_;
}

Session::BodyRead Session::takeBuffered(std::uint64_t limit) {
  std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  // Never past the limit: a body longer than that is too long however fast it came.
  const std::uint64_t taken = bodyTaken();
  if (taken > limit) return BodyRead::tooLong;
  // The extra byte tells a body that reaches the limit from one that goes on. With limit 100, 90
  // taken and 50 buffered, the view is cut to 11 bytes; if the body is unfinished after those, 101
  // > 100 gives tooLong.
  if (data.size() > limit - taken) data = data.substr(0, limit - taken + 1);
  if (!chunkedBody_) {
    // Stops at the body's end: with 10 bytes left and 300 in view, 10 are consumed and 290 stay
    // for the next head.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bodyLeft_, data.size()));
    buffer_.consume(n);
    bodyLeft_ -= n;
    bodyTaken_ += n;
  } else {
    std::size_t used = 0;
    const ChunkedBodyReader::Status status = chunked_.consume(data, used);
    buffer_.consume(used);
    chunkedDone_ = status == ChunkedBodyReader::Status::complete;
    if (status == ChunkedBodyReader::Status::malformed) return BodyRead::malformed;
  }
  if (bodyDone()) return BodyRead::complete;
  return bodyTaken() > limit ? BodyRead::tooLong : BodyRead::unfinished;
}

Session::BodyRead Session::discardBody(std::uint64_t limit) {
  while (true) {
    // Buffered bytes go first: if they already finish the body, a read could wait forever for a
    // client that is itself waiting for the answer.
    const BodyRead taken = takeBuffered(limit);
    if (taken != BodyRead::unfinished) return taken;
    error_code ec;
    const std::size_t n = readSome(kReadSize, ec);
    if (ec) return BodyRead::gone;
    buffer_.commit(n);
  }
}

void Session::releaseLargeStorage() {
  // A connection waiting for its next request keeps only small buffers, whatever came before.
  if (buffer_.capacity() > kKeptStorage && buffer_.size() <= kKeptStorage) buffer_.shrink_to_fit();
  if (headBytes_ > kKeptStorage || request_.headers.capacity() > kKeptFields) {
    // Swapped, not assigned: assigning an empty string keeps the old allocation.
    Request fresh;
    // These two belong to the connection and are set only in begin(), so later requests still need
    // them.
    fresh.peer.swap(request_.peer);
    fresh.clientIp.swap(request_.clientIp);
    std::swap(request_, fresh);
  }
  if (chunked_.retainedBytes() > kKeptStorage) chunked_.releaseStorage();
  response_.releaseLargeStorage(kKeptStorage);
}

bool Session::awaitSocket(Connection::Want want) {
  if (connection_->aborted()) return false;
  base::TaskWaiterScope suspended(nullptr);  // other connections run meanwhile
  // The wake-up must be arranged before suspending, or nothing would resume the fiber. Waiting
  // gives the other connections their turn, hence the counters start over.
  connection_->resumeWhenReady(want);
  servedInARow_ = 0;
  sentInARow_ = 0;
  suspend();
  return !connection_->aborted();
}

void Session::letOthersRun() {
  servedInARow_ = 0;
  sentInARow_ = 0;
  consoleWaiter_.yieldNow();
}

std::size_t Session::readSome(std::size_t size, error_code& ec) {
  // Prepared once for all retries; the caller commits the returned count.
  const auto buffer = buffer_.prepare(size);
  while (true) {
    // A socket that a read found empty is not asked again before it reports new bytes.
    if (!connection_->readable() && !awaitSocket(Connection::Want::read)) {
      ec = boost::asio::error::operation_aborted;
      return 0;
    }
    const ssize_t n = receive(buffer);
    if (n > 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    // EINTR simply retries. After EAGAIN, receive() has told the connection, so the next pass can
    // wait instead of spinning.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      ec = error_code(errno, boost::system::system_category());
      return 0;
    }
  }
}

void Session::answerFixed(std::string_view answer) {
  const std::string_view pieces[] = {answer};
  const bool sent = !send(pieces).failed();
  close(sent);
}

void Session::close(bool linger) {
  ::shutdown(fd(), SHUT_WR);
  // An abort() that came earlier cannot cancel a wait started now, so the flag is checked first.
  if (linger && !connection_->aborted()) {
    timer_.expires_after(kLinger);
    error_code ignored;
    timer_.async_wait(yield(ignored));
  }
  connection_->closeSocket();
}

Failure Session::send(std::span<const std::string_view> pieces) {
  // A private copy of the pieces, so it can be advanced after short sends. The bytes themselves
  // are not copied and must stay valid until send() returns, even across suspensions.
  std::array<iovec, kMaxPieces> pending;
  // Dropping a piece would corrupt the answer's framing without a trace.
  if (pieces.size() > pending.size()) throw std::logic_error("more pieces than one send carries");
  std::size_t count = 0;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) pending[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  iovec* next = pending.data();
  while (count > 0) {
    if (!connection_->writable() && !awaitSocket(Connection::Want::write)) {
      return writeFailure(boost::asio::error::operation_aborted);
    }
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = count;
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; the default SIGPIPE would end the
    // process.
    ssize_t sent = ::sendmsg(fd(), &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        connection_->writeBlocked();
        continue;
      }
      if (errno == EINTR) continue;
      return writeFailure(error_code(errno, boost::system::system_category()));
    }
    sentInARow_ += static_cast<std::size_t>(sent);
    // Tested after each send, so a turn may overrun by that send's bytes.
    if (sentInARow_ >= kBytesPerTurn) letOthersRun();
    // Past what went; a short send is tried again at once and only waits when nothing goes.
    while (count > 0 && static_cast<std::size_t>(sent) >= next->iov_len) {
      sent -= static_cast<ssize_t>(next->iov_len);
      ++next;
      --count;
    }
    if (count > 0) {
      // For pieces of 100 and 300 bytes with 150 sent, the first is skipped and the second resumes
      // at offset 50 with 250 left.
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= static_cast<std::size_t>(sent);
    }
  }
  return Failure::none();
}

Failure Session::writeFailure(const error_code& error) {
  // Reads the address from the live socket, so it must run before close(); "?" stands in if that
  // fails.
  const auto local = socketEndpoint(fd(), SocketSide::local);
  return Failure(netOpErrorText("write", "tcp", local ? endpointText(*local) : std::string("?"),
                                request_.peer, "write: " + reasonText(error)));
}

}  // namespace vostrend::http
