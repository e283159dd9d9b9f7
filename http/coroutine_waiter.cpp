#include "http/coroutine_waiter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

namespace vostrend::http {

namespace {
using boost::system::error_code;
}  // namespace

void CoroutineWaiter::waitWritable(int fd) {
  // Other connections run on this thread meanwhile; none of them is this waiter's task.
  base::TaskWaiterScope suspended(nullptr);
  error_code ec;
  // The reactor watches a duplicate, so that the stream's own descriptor stays as it is.
  const int watched = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (watched < 0) {
    // Out of descriptors: look again a little later.
    boost::asio::steady_timer pause(executor_, std::chrono::milliseconds(10));
    pause.async_wait(fiber_.yield(ec));
    return;
  }
  boost::asio::posix::stream_descriptor descriptor(executor_, watched);
  descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_write, fiber_.yield(ec));
}

void CoroutineWaiter::waitTurn() {
  base::TaskWaiterScope suspended(nullptr);
  while (!woken_) {
    turn_.expires_at(boost::asio::steady_timer::time_point::max());
    error_code ec;
    turn_.async_wait(fiber_.yield(ec));
  }
  woken_ = false;
}

void CoroutineWaiter::wake() {
  boost::asio::post(executor_, [this] {
    woken_ = true;
    turn_.cancel();
  });
}

void CoroutineWaiter::yieldNow() {
  base::TaskWaiterScope suspended(nullptr);
  boost::asio::post(executor_, [fiber = &fiber_] { fiber->resume(); });
  fiber_.suspend();
}

}  // namespace vostrend::http
