#pragma once
// What a connection holds while a request is in flight: the read buffer, the parsed request, the
// answer under way and the fiber they run on. It reads a request head, checks it, runs the
// handler, finishes the answer, drains or refuses the body, and again while requests keep
// coming; once the socket has nothing more for it, the session ends and goes back to its
// worker's pool, and the connection waits for its next request without it. Every I/O call
// suspends only this session's fiber.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "http/chunked_body.hpp"
#include "http/connection.hpp"
#include "http/connection_response.hpp"
#include "http/coroutine_waiter.hpp"
#include "http/fiber.hpp"
#include "http/framing_rules.hpp"
#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "http/server.hpp"

namespace vostrend::http {

class Worker;

class Session final : public Fiber, private ResponseSink {
 public:
  Session(Worker& worker, const Handler& handler, const boost::asio::any_io_executor& executor);

  // Serves `connection`, whose socket has become readable, on a fiber of its own.
  void begin(std::shared_ptr<Connection> connection);
  // The connection is being closed from outside (the server stops): stop waiting.
  void abort();

 private:
  void ended() override;
  // Serves requests while they keep coming; sets keepOpen_.
  void serve();
  // Whether the socket has nothing more for now (no read is in flight and the buffer is empty).
  bool socketEmpty();
  int fd() const noexcept;

  // One request and its answer; false when the connection is to end.
  bool serveOne();
  // The server's own answer, then the connection ends; false.
  bool refuse(std::string_view answer);
  // The connection ends without an answer; false.
  bool closeQuietly();
  // Runs the handler (or answers OPTIONS * itself) and finishes the answer; fails when the
  // client has gone.
  Failure answer(const AnswerTerms& terms);
  // After the parser refused the version: whether the input is the HTTP/2 preface (consumed).
  bool readPreface();
  // The preface is handed to the handler as a request of its own; the connection then ends.
  bool servePreface();
  enum class HeadRead { complete, tooLarge, malformed, badVersion, gone };
  // Reads and parses one request head into request_, counting its bytes against the limit.
  HeadRead readHead(RequestParser& parser);
  // Completes request_ from its target and fields; false for a head the server refuses.
  bool completeHead();
  enum class BodyRead { complete, unfinished, tooLong, malformed, gone };
  void startBody(const BodyFraming& framing);
  bool bodyDone() const noexcept;
  // Body bytes taken so far, framing included.
  std::uint64_t bodyTaken() const noexcept;
  // Takes the body bytes already received, without reading, up to one byte past `limit`.
  BodyRead takeBuffered(std::uint64_t limit);
  // Reads and drops body bytes until the body ends, more than `limit` went, the framing turns
  // out malformed or the client has gone.
  BodyRead discardBody(std::uint64_t limit);
  // Gives back storage that an unusually large request left behind.
  void releaseLargeStorage();
  // Reads at most `size` bytes into the buffer's free space; a read that comes back short tells
  // that the socket is empty, and the next read waits for readiness first.
  std::size_t readSome(std::size_t size, boost::system::error_code& ec);
  // One recv into `buffer`, telling the connection what it learnt: a read that came back short,
  // or one that found nothing. Returns what recv does, errno included.
  ssize_t receive(boost::asio::mutable_buffer buffer);
  // Suspends the fiber until the socket can do `want`; false once the connection is aborted.
  bool awaitSocket(Connection::Want want);
  // Lets the worker's other connections run, then goes on.
  void letOthersRun();
  void answerFixed(std::string_view answer);
  // Shuts the sending side; with `linger`, waits half a second for the client to read before
  // closing, so unread input does not reset the answer away.
  void close(bool linger);

  Failure send(std::span<const std::string_view> pieces) override;
  // "write tcp <local>-><peer>: write: <reason>".
  Failure writeFailure(const boost::system::error_code& error);

  Worker& worker_;
  const Handler& handler_;
  std::shared_ptr<Connection> connection_;  // the one served now, null while in the pool
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;  // bytes read and not yet parsed, kept across requests
  Request request_;
  ConnectionResponse response_;
  std::size_t headBytes_ = 0;  // size of the current request's head
  bool chunkedBody_ = false;
  bool chunkedDone_ = false;
  std::uint64_t bodyLeft_ = 0;   // Content-Length bytes still to come
  std::uint64_t bodyTaken_ = 0;  // Content-Length bytes taken so far
  ChunkedBodyReader chunked_;
  CoroutineWaiter consoleWaiter_;  // console writes of this connection's requests wait here
  bool keepOpen_ = false;          // at the end of serve(): whether the connection waits on
  unsigned servedInARow_ = 0;      // requests served since the fiber last let others run
  std::size_t sentInARow_ = 0;     // bytes sent since then
};

}  // namespace vostrend::http
