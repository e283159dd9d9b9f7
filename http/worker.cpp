#include "http/worker.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>

#include "base/console.hpp"
#include "base/logger.hpp"
#include "http/connection.hpp"

namespace vostrend::http {

namespace {

// Holds the handler chain and a stack capture comfortably; the guard page turns an overflow
// into a fault instead of corruption.
constexpr std::size_t kStackSize = 512 * 1024;

// Exhausted memory ends the process wherever it is found; anything else is only logged.
std::string exceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    base::exitOutOfMemory();
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

Worker::Worker(const Handler& handler) : handler_(handler) {}

void Worker::start() {
  guard_.emplace(context_.get_executor());
  thread_ = std::thread([this] {
    // An exception out of an I/O completion must not take the process down; the worker logs it
    // and goes on serving its other connections.
    while (true) {
      try {
        context_.run();
        return;
      } catch (...) {
        base::logLine("http: worker: " + exceptionText(std::current_exception()));
      }
    }
  });
}

void Worker::adopt(boost::asio::ip::tcp::socket socket) {
  boost::asio::post(context_, [this, socket = std::move(socket)]() mutable {
    if (stopping_) return;
    std::shared_ptr<Connection> connection;
    try {
      connection = std::make_shared<Connection>(std::move(socket), handler_);
      // Registered before the coroutine starts, so a shutdown queued behind us reaches it.
      connections_.insert(connection.get());
      boost::asio::spawn(
          context_, std::allocator_arg, boost::context::protected_fixedsize_stack(kStackSize),
          [connection](boost::asio::yield_context yield) { connection->run(yield); },
          [this, connection](std::exception_ptr error) {
            connections_.erase(connection.get());
            if (error) {
              base::logLine("http: panic serving " + connection->peer() + ": " +
                            exceptionText(error));
            }
          });
    } catch (const std::bad_alloc&) {
      // Only this connection goes without: the others keep their memory and are served on.
      if (connection) {
        connections_.erase(connection.get());
        connection->abort();
      }
      refuseForMemory();
    }
  });
}

void Worker::refuseForMemory() {
  // One line a second for the whole server, however many connections are refused.
  static std::atomic<std::int64_t> lastNotice{std::numeric_limits<std::int64_t>::min()};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t last = lastNotice.load(std::memory_order_relaxed);
  do {
    if (last != std::numeric_limits<std::int64_t>::min() && now - last < 1000) return;
  } while (!lastNotice.compare_exchange_weak(last, now, std::memory_order_relaxed));
  base::logLine("http: closing a new connection: cannot allocate memory for it");
}

void Worker::shutdown() {
  boost::asio::post(context_, [this] {
    stopping_ = true;
    for (Connection* connection : connections_) connection->abort();
  });
  guard_.reset();
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vostrend::http
