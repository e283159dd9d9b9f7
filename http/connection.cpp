#include "http/connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <new>

#include "http/client_address.hpp"
#include "http/endpoint_text.hpp"
#include "http/session.hpp"
#include "http/worker.hpp"

namespace vostrend::http {

namespace {

void setSocketOptions(boost::asio::ip::tcp::socket& socket) {
  const int fd = socket.native_handle();
  const int on = 1;
  const int seconds = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace

Connection::Connection(boost::asio::ip::tcp::socket socket, Worker& worker)
    : socket_(std::move(socket)), worker_(worker) {}

Connection::~Connection() { worker_.forget(*this); }

void Connection::start() {
  boost::system::error_code ec;
  const auto remote = socket_.remote_endpoint(ec);
  if (ec) return;  // already gone: the last reference goes with the caller's
  peer_ = endpointText(remote);
  clientIp_ = http::clientIp(remote.address());
  setSocketOptions(socket_);
  // Reads and writes are tried at once and only wait through the reactor when they must.
  socket_.non_blocking(true, ec);
  worker_.remember(*this);
  waitReadable();
}

void Connection::waitReadable() {
  socket_.async_wait(
      boost::asio::socket_base::wait_read,
      [self = shared_from_this()](const boost::system::error_code& ec) { self->onReadable(ec); });
}

void Connection::onReadable(const boost::system::error_code& ec) {
  if (ec || aborted_) return;
  Session* session = nullptr;
  try {
    session = &worker_.takeSession();
    session->begin(shared_from_this());
  } catch (const std::bad_alloc&) {
    // Only this connection goes without: the others keep their memory and are served on.
    if (session != nullptr) worker_.giveBack(*session);
    Worker::refuseForMemory();
    abort();
  }
}

void Connection::abort() {
  aborted_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
  if (session_ != nullptr) session_->abort();
}

}  // namespace vostrend::http
