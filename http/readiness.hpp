#pragma once
// What a worker's client sockets can do now. Each socket is watched once, edge-triggered, for
// both directions, on an epoll instance of the worker's own, which the worker's reactor watches
// in turn. A connection is told when its socket becomes readable or writable and remembers it
// until a read finds the socket empty or a send finds it full; so waiting for the next request
// re-arms nothing, and a request costs no system call for its readiness. One thread only: its
// worker's.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>

namespace vostrend::http {

class ReadinessWatcher {
 public:
  // `events` as epoll reports them for the watched descriptor.
  virtual void onReady(std::uint32_t events) = 0;

 protected:
  ~ReadinessWatcher() = default;
};

class Readiness {
 public:
  // Throws std::system_error when no epoll instance can be had.
  explicit Readiness(const boost::asio::any_io_executor& executor);
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // Watches `fd` for `watcher` until the descriptor is closed; false, with errno, if it cannot.
  // The first news comes at once if the descriptor is ready already.
  bool watch(int fd, ReadinessWatcher& watcher);
  // Waits for news no longer, so that the worker's reactor can run out of work.
  void stop();

 private:
  void arm();
  void deliver();

  boost::asio::posix::stream_descriptor epoll_;
  bool stopped_ = false;
};

}  // namespace vostrend::http
