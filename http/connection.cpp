#include "http/connection.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <new>
#include <utility>

#include "http/client_address.hpp"
#include "http/endpoint_text.hpp"
#include "http/session.hpp"
#include "http/worker.hpp"

namespace vostrend::http {

namespace {

void setSocketOptions(int fd) {
  // Reads and writes are tried at once and only wait for readiness when they must.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const int on = 1;
  const int seconds = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace

Connection::Connection(base::UniqueFd fd, Worker& worker) : fd_(std::move(fd)), worker_(worker) {}

Connection::~Connection() { worker_.forget(*this); }

void Connection::start() {
  const auto remote = socketEndpoint(fd_.get(), SocketSide::peer);
  if (!remote) return;  // already gone: the last reference goes with the caller's
  peer_ = endpointText(*remote);
  clientIp_ = http::clientIp(remote->address());
  setSocketOptions(fd_.get());
  if (!worker_.readiness().watch(fd_.get(), *this)) return;
  worker_.remember(*this);
  waitReadable();
}

void Connection::waitReadable() {
  waiting_ = Waiting::request;
  self_ = shared_from_this();
  if (!readable()) return;
  try {
    boost::asio::post(worker_.context(), [self = self_] { self->onReady(0); });
  } catch (const std::bad_alloc&) {
    abort();  // only this connection goes without
  }
}

void Connection::resumeWhenReady(Want want) noexcept {
  waiting_ = want == Want::read ? Waiting::read : Waiting::write;
}

void Connection::onReady(std::uint32_t events) {
  if (events & (EPOLLIN | EPOLLPRI | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) readable_ = true;
  if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) writable_ = true;
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) hungUp_ = true;
  if (events & EPOLLPRI) urgent_ = true;
  switch (waiting_) {
    case Waiting::request:
      if (readable()) {
        waiting_ = Waiting::nothing;
        const std::shared_ptr<Connection> self = std::move(self_);
        onReadable();
      }
      break;
    case Waiting::read:
      if (readable()) {
        waiting_ = Waiting::nothing;
        session_->resume();
      }
      break;
    case Waiting::write:
      if (writable_) {
        waiting_ = Waiting::nothing;
        session_->resume();
      }
      break;
    case Waiting::nothing:
      break;
  }
}

void Connection::onReadable() {
  if (aborted_) return;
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
  fd_.reset();  // which also ends its watch
  const Waiting was = std::exchange(waiting_, Waiting::nothing);
  // An idle connection ends with this call.
  const std::shared_ptr<Connection> self = std::move(self_);
  if (session_ == nullptr) return;
  session_->abort();
  if (was == Waiting::read || was == Waiting::write) {
    // Its socket will never report again: the session learns of the end from its next call.
    boost::asio::post(worker_.context(),
                      [keep = shared_from_this(), session = session_] { session->resume(); });
  }
}

}  // namespace vostrend::http
