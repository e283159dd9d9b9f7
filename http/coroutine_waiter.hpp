#pragma once
// Lets a session's fiber wait without holding up its worker: for its turn at a console stream,
// for the stream to take more bytes, and between the pieces of a long read, only the fiber is
// suspended and the worker serves the other connections meanwhile.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/task_waiter.hpp"
#include "http/fiber.hpp"

namespace vostrend::http {

class CoroutineWaiter final : public base::TaskWaiter {
 public:
  // Waits on `fiber`, which runs on `executor`; used only from within that fiber.
  CoroutineWaiter(const boost::asio::any_io_executor& executor, Fiber& fiber)
      : executor_(executor), fiber_(fiber), turn_(executor) {}

  void waitWritable(int fd) override;
  void waitTurn() override;
  void wake() override;
  void yieldNow() override;

 private:
  boost::asio::any_io_executor executor_;
  Fiber& fiber_;
  boost::asio::steady_timer turn_;  // waited on until wake() cancels it
  bool woken_ = false;              // touched on the fiber's own thread only
};

}  // namespace vostrend::http
