#include "http/worker.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <exception>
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
    auto connection = std::make_shared<Connection>(std::move(socket), handler_);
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
  });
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
