#include "http/worker.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "base/console.hpp"
#include "base/logger.hpp"
#include "http/connection.hpp"
#include "http/session.hpp"

namespace vostrend::http {

namespace {

// Holds the handler chain and a stack capture comfortably; the guard page turns an overflow
// into a fault instead of corruption.
constexpr std::size_t kStackSize = 512 * 1024;
// Stacks and sessions kept for reuse. Requests are mostly served in one go, so few are in flight
// at once; the spares are shared by all of the worker's connections.
constexpr std::size_t kSpares = 64;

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

Worker::Worker(const Handler& handler) : handler_(handler), stacks_(kStackSize, kSpares) {
  spareSessions_.reserve(kSpares);
}

Worker::~Worker() = default;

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
    // The connection's socket is watched by the worker's readiness watch, not by the reactor.
    boost::system::error_code ec;
    base::UniqueFd fd(socket.release(ec));
    if (ec) return;
    try {
      std::make_shared<Connection>(std::move(fd), *this)->start();
    } catch (const std::bad_alloc&) {
      refuseForMemory();  // the socket closes with `fd`
    }
  });
}

Session& Worker::takeSession() {
  if (spareSessions_.empty()) {
    spareSessions_.push_back(std::make_unique<Session>(*this, handler_, context_.get_executor()));
  }
  Session* session = spareSessions_.back().release();
  spareSessions_.pop_back();
  return *session;
}

void Worker::giveBack(Session& session) {
  std::unique_ptr<Session> owned(&session);
  if (spareSessions_.size() < kSpares) spareSessions_.push_back(std::move(owned));
}

void Worker::remember(Connection& connection) { connections_.insert(&connection); }

void Worker::forget(Connection& connection) noexcept { connections_.erase(&connection); }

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
    // abort() may end a connection and so change the set.
    const std::vector<Connection*> open(connections_.begin(), connections_.end());
    for (Connection* connection : open) {
      if (connections_.contains(connection)) connection->abort();
    }
    readiness_.stop();
  });
  guard_.reset();
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace vostrend::http
