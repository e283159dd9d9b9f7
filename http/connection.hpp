#pragma once
// One client connection, served by one stackful coroutine: read a request head, check it, run
// the handler, finish the answer, drain or refuse the body, and again, until the client leaves or
// the connection must close. Every I/O call suspends only this coroutine.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/chunked_body.hpp"
#include "http/connection_response.hpp"
#include "http/coroutine_waiter.hpp"
#include "http/framing_rules.hpp"
#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "http/server.hpp"

namespace vostrend::http {

class Connection final : private ResponseSink {
 public:
  Connection(boost::asio::ip::tcp::socket socket, const Handler& handler);

  // Serves requests until the connection ends; runs on the connection's coroutine.
  void run(boost::asio::yield_context yield);
  // Ends the connection from outside (the server stops); call on the connection's thread.
  void abort();

  const std::string& peer() const noexcept { return request_.peer; }

 private:
  // One request and its answer; false when the connection is to end.
  bool serveOne();
  // Runs the handler (or answers OPTIONS * itself) and finishes the answer.
  std::optional<std::string> answer(const AnswerTerms& terms);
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
  // How often this connection's coroutine has let others run.
  std::uint64_t suspensions() const noexcept { return suspensions_ + consoleWaiter_.suspensions(); }
  void answerFixed(std::string_view answer);
  // Shuts the sending side; with `linger`, waits half a second for the client to read before
  // closing, so unread input does not reset the answer away.
  void close(bool linger);

  std::optional<std::string> send(std::span<const std::string_view> pieces) override;
  bool beforeHead() override;
  std::string failureText(const boost::system::error_code& error);

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer timer_;
  const Handler& handler_;
  boost::asio::yield_context* yield_ = nullptr;
  boost::beast::flat_buffer buffer_;  // bytes read and not yet parsed, kept across requests
  Request request_;
  ConnectionResponse response_;
  std::size_t headBytes_ = 0;  // size of the current request's head
  bool chunkedBody_ = false;
  bool chunkedDone_ = false;
  std::uint64_t bodyLeft_ = 0;   // Content-Length bytes still to come
  std::uint64_t bodyTaken_ = 0;  // Content-Length bytes taken so far
  ChunkedBodyReader chunked_;
  std::uint64_t suspensions_ = 0;
  std::uint64_t drainedAt_ = ~std::uint64_t{0};  // suspensions() when a read emptied the socket
  CoroutineWaiter consoleWaiter_;  // console writes of this connection's requests wait here
  bool aborted_ = false;
};

}  // namespace vostrend::http
