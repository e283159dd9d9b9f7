#pragma once
// The HTTP/1.1 server: one listening socket, one worker thread (with its own io_context) per CPU
// the process may run on, one stackful coroutine per connection. Requests of a connection are
// answered in order. No time limits and no connection limit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/expected.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace vostrend::http {

// Runs on the connection's coroutine; may block (file-system calls) and may write through the
// response, which suspends only this connection while the client is slow.
using Handler = std::function<void(Request&, Response&)>;

class Server {
 public:
  // Resolves the listen address ("host:port") and opens the listening socket. The failure's
  // text is e.g. "listen tcp 0.0.0.0:9030: bind: address already in use".
  static Expected<std::unique_ptr<Server>> listen(std::string_view address, Handler handler);
  ~Server();

  std::uint16_t port() const noexcept;
  // Accepts and serves until accepting fails with a lasting error; returns that error's text.
  std::string serve();
  // For tests: stops accepting and serving, joins the workers; serve() then returns.
  void stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// listen() then serve(); returns the error that ended the server.
std::string listenAndServe(std::string_view address, Handler handler);

}  // namespace vostrend::http
