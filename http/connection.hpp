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

#include "http/connection_response.hpp"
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
  using Parser = RequestParser;

  // One request and its answer; false when the connection is to end.
  bool serveOne(boost::asio::yield_context& yield);
  // Runs the handler (or answers OPTIONS * itself) and finishes the answer.
  std::optional<std::string> answer(const AnswerTerms& terms);
  // After the parser refused the version: whether the input is the HTTP/2 preface (consumed).
  bool readPreface();
  // The preface is handed to the handler as a request of its own; the connection then ends.
  bool servePreface();
  // Completes request_ from its target and fields; false for a head the server refuses.
  bool readHead();
  // Feeds body bytes already received to the parser, without reading; false on a framing error.
  bool drainBuffered(Parser& parser);
  enum class BodyRead { complete, tooLong, malformed, gone };
  // Reads and drops body bytes until the body ends, more than `limit` went, the framing turns
  // out malformed or the client has gone.
  BodyRead discardBody(Parser& parser, std::uint64_t limit);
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
  std::uint64_t discarded_ = 0;  // body bytes of the current request dropped so far
  bool aborted_ = false;
};

}  // namespace vostrend::http
