#pragma once
// A worker thread with its own io_context, serving the connections handed to it. Apart from
// adopt() and shutdown(), everything of a worker runs on its own thread.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "http/readiness.hpp"
#include "http/server.hpp"
#include "http/stack_pool.hpp"

namespace vostrend::http {

class Connection;
class Session;

class Worker {
 public:
  explicit Worker(const Handler& handler);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  boost::asio::io_context& context() noexcept { return context_; }
  void start();
  // Takes over an accepted socket (created on context()) and serves it from now on.
  void adopt(boost::asio::ip::tcp::socket socket);
  // Ends every connection and lets the thread run out of work.
  void shutdown();
  void join();

  // Logs, at most once a second, that a connection was closed for want of memory.
  static void refuseForMemory();

  // For the worker's connections and sessions, on its thread:
  // a session to serve a request with; throws std::bad_alloc when none can be had.
  Session& takeSession();
  // Takes a session back once it has ended (it may be destroyed).
  void giveBack(Session& session);
  StackPool& stacks() noexcept { return stacks_; }
  Readiness& readiness() noexcept { return readiness_; }
  void remember(Connection& connection);
  void forget(Connection& connection) noexcept;

 private:
  const Handler& handler_;
  boost::asio::io_context context_{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  // Also makes the io_context open its reactor's descriptors now, not at the first connection.
  Readiness readiness_{context_.get_executor()};
  std::unordered_set<Connection*> connections_;
  StackPool stacks_;
  std::vector<std::unique_ptr<Session>> spareSessions_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vostrend::http
