#pragma once
// Lets a connection's coroutine wait inside a console write: for its turn at the stream and for
// the stream to take more bytes, only the coroutine is suspended and its worker serves the other
// connections meanwhile.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>

#include "base/console.hpp"

namespace vostrend::http {

class CoroutineWaiter final : public base::ConsoleWaiter {
 public:
  // `yield` is the coroutine's context while it runs; the waiter is used only from within it.
  CoroutineWaiter(const boost::asio::any_io_executor& executor,
                  boost::asio::yield_context* const& yield)
      : executor_(executor), yield_(yield), turn_(executor) {}

  void waitWritable(int fd) override;
  void waitTurn() override;
  void wake() override;

  // How often this waiter has suspended its coroutine.
  std::uint64_t suspensions() const noexcept { return suspensions_; }

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::yield_context* const& yield_;
  boost::asio::steady_timer turn_;  // waited on until wake() cancels it
  bool woken_ = false;              // touched on the coroutine's own thread only
  std::uint64_t suspensions_ = 0;
};

}  // namespace vostrend::http
