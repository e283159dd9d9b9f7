#pragma once
// A worker thread with its own io_context, serving the connections handed to it. Apart from
// adopt() and shutdown(), everything of a worker runs on its own thread.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>

#include "http/server.hpp"

namespace vostrend::http {

class Connection;

class Worker {
 public:
  explicit Worker(const Handler& handler);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  boost::asio::io_context& context() noexcept { return context_; }
  void start();
  // Takes over an accepted socket (created on context()) and serves it on a new coroutine.
  void adopt(boost::asio::ip::tcp::socket socket);
  // Ends every connection and lets the thread run out of work.
  void shutdown();
  void join();

 private:
  // Logs, at most once a second, that a connection was closed for want of memory.
  static void refuseForMemory();

  const Handler& handler_;
  boost::asio::io_context context_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  // Makes the io_context open its reactor's descriptors now, not at the first connection.
  boost::asio::steady_timer reactorOpener_{context_};
  std::unordered_set<Connection*> connections_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vostrend::http
