#include "http/session.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/write.hpp>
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

constexpr std::uint32_t kHeaderLimit = (1u << 20) + 4096;
// Reads take at most this much at once.
constexpr std::size_t kReadSize = 64 * 1024;
// Between requests a connection keeps at most this much of each kind of storage.
constexpr std::size_t kKeptStorage = 8 * 1024;
constexpr std::size_t kKeptFields = 64;
constexpr auto kLinger = std::chrono::milliseconds(500);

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

boost::asio::ip::tcp::socket& Session::socket() noexcept { return connection_->socket(); }

void Session::begin(std::shared_ptr<Connection> connection) {
  connection_ = std::move(connection);
  request_.peer = connection_->peer();
  request_.clientIp = connection_->clientIp();
  // What the last connection left unread (after a closing answer, say) is not this one's.
  buffer_.clear();
  // Readiness news from before this session belongs to nobody: the first read asks the socket.
  drainedAt_ = ~std::uint64_t{0};
  try {
    start(PooledStack(worker_.stacks()), [this] { serve(); });
  } catch (const std::bad_alloc&) {
    connection_.reset();
    throw;
  }
}

void Session::abort() { timer_.cancel(); }

void Session::serve() {
  connection_->setSession(this);
  keepOpen_ = false;
  try {
    while (!connection_->aborted()) {
      if (buffer_.size() == 0 && socketEmpty()) {
        keepOpen_ = true;
        return;
      }
      if (!serveOne()) return;
    }
  } catch (const boost::context::detail::forced_unwind&) {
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
  if (drainedAt_ == suspensions()) return true;
  const std::size_t size = boost::beast::read_size(buffer_, kReadSize);
  error_code ec;
  const std::size_t n = socket().read_some(buffer_.prepare(size), ec);
  if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
    drainedAt_ = suspensions();
    return true;
  }
  // Bytes, or a failure that the next read reports again.
  if (!ec) {
    buffer_.commit(n);
    if (n < size) drainedAt_ = suspensions();
  }
  return false;
}

void Session::ended() {
  std::shared_ptr<Connection> connection = std::move(connection_);
  connection->setSession(nullptr);
  const bool waitOn = keepOpen_ && !connection->aborted();
  releaseLargeStorage();
  worker_.giveBack(*this);  // may destroy this session
  if (waitOn) connection->waitReadable();
}

bool Session::serveOne() {
  RequestParser parser(request_);  // parsers are single-use
  const HeadRead head = readHead(parser);
  if (head == HeadRead::gone) return closeQuietly();
  if (head == HeadRead::badVersion && readPreface()) return servePreface();
  if (head == HeadRead::tooLarge) return refuse(kHeadTooLarge);
  if (head != HeadRead::complete || !completeHead()) return refuse(kBadRequest);
  const std::optional<BodyFraming> framing = checkFraming(request_);
  if (!framing || !checkHost(request_)) return refuse(kBadRequest);
  startBody(*framing);
  if (framing->chunked && takeBuffered(kDrainLimit) == BodyRead::malformed) {
    return refuse(kBadRequest);
  }
  ExchangeTerms terms = exchangeTerms(request_, *framing);
  if (terms.expectationRefused) return refuse(expectationFailed());
  if (terms.bodyFirst) {
    const BodyRead body = discardBody(kDrainLimit);
    if (body == BodyRead::malformed) return refuse(kBadRequest);
    if (body == BodyRead::gone) return closeQuietly();
    if (body != BodyRead::complete) terms.answer.keepAlive = false;  // too long to drain
  }

  if (answer(terms.answer).failed()) return closeQuietly();  // the client has gone
  if (response_.closeAfter()) {
    close(!bodyDone() || buffer_.size() > 0);
    return false;
  }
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
  parser.body_limit(boost::none);
  std::size_t taken = 0;  // head bytes the parser has consumed
  while (true) {
    if (buffer_.size() > 0) {
      error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      taken += used;
      if (!ec && parser.is_header_done()) {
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
  if (request.schemeHost.empty()) {
    if (const std::string* host = request.findHeader("Host")) request.host = *host;
  }
  return true;
}

void Session::startBody(const BodyFraming& framing) {
  chunkedBody_ = framing.chunked;
  chunkedDone_ = false;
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
  if (data.size() > limit - taken) data = data.substr(0, limit - taken + 1);
  if (!chunkedBody_) {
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
    fresh.peer.swap(request_.peer);
    fresh.clientIp.swap(request_.clientIp);
    std::swap(request_, fresh);
  }
  if (chunked_.retainedBytes() > kKeptStorage) chunked_.releaseStorage();
  response_.releaseLargeStorage(kKeptStorage);
}

std::size_t Session::readSome(std::size_t size, error_code& ec) {
  const auto buffer = buffer_.prepare(size);
  std::size_t n = 0;
  if (drainedAt_ == suspensions()) {
    // The last read emptied the socket and nothing has run on this thread since: the reactor
    // still holds any readiness news, so wait for it rather than ask the socket to learn that
    // nothing is there yet.
    do {
      ++suspensions_;
      socket().async_wait(boost::asio::socket_base::wait_read, yield(ec));
      if (ec) return 0;
      n = socket().read_some(buffer, ec);
    } while (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again);
  } else {
    ++suspensions_;
    n = socket().async_read_some(buffer, yield(ec));
  }
  if (!ec && n < size) drainedAt_ = suspensions();
  return n;
}

void Session::answerFixed(std::string_view answer) {
  const std::string_view pieces[] = {answer};
  const bool sent = !send(pieces).failed();
  close(sent);
}

void Session::close(bool linger) {
  error_code ignored;
  socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  if (linger && !connection_->aborted()) {
    timer_.expires_after(kLinger);
    ++suspensions_;
    timer_.async_wait(yield(ignored));
  }
  socket().close(ignored);
}

Failure Session::send(std::span<const std::string_view> pieces) {
  std::array<boost::asio::const_buffer, kMaxPieces> buffers;
  // Dropping a piece would corrupt the answer's framing without a trace.
  if (pieces.size() > buffers.size()) throw std::logic_error("more pieces than one send carries");
  std::size_t total = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    buffers[i] = boost::asio::buffer(pieces[i].data(), pieces[i].size());
    total += pieces[i].size();
  }
  error_code ec;
  std::size_t written = socket().write_some(buffers, ec);
  if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
    ec = {};
    written = 0;
  }
  if (ec) return writeFailure(ec);
  if (written == total) return Failure::none();
  for (auto& buffer : buffers) {
    const std::size_t skip = std::min(written, buffer.size());
    buffer += skip;
    written -= skip;
  }
  {
    base::TaskWaiterScope suspended(nullptr);  // other connections run meanwhile
    ++suspensions_;
    boost::asio::async_write(socket(), buffers, yield(ec));
  }
  if (ec) return writeFailure(ec);
  return Failure::none();
}

Failure Session::writeFailure(const error_code& error) {
  error_code ignored;
  const auto local = socket().local_endpoint(ignored);
  return Failure(netOpErrorText("write", "tcp", ignored ? std::string("?") : endpointText(local),
                                request_.peer, "write: " + reasonText(error)));
}

}  // namespace vostrend::http
