#include "http/readiness.hpp"

#include <sys/epoll.h>

#include <cerrno>
#include <system_error>

namespace vostrend::http {

namespace {

// News taken in one go; more waits for the reactor's next turn, after other work.
constexpr int kBatch = 128;

int newEpoll() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  return fd;
}

}  // namespace

Readiness::Readiness(const boost::asio::any_io_executor& executor) : epoll_(executor, newEpoll()) {
  arm();
}

bool Readiness::watch(int fd, ReadinessWatcher& watcher) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLPRI | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.ptr = &watcher;
  return ::epoll_ctl(epoll_.native_handle(), EPOLL_CTL_ADD, fd, &event) == 0;
}

void Readiness::stop() {
  stopped_ = true;
  boost::system::error_code ignored;
  epoll_.cancel(ignored);
}

void Readiness::arm() {
  epoll_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                    [this](const boost::system::error_code& ec) {
                      if (ec || stopped_) return;
                      try {
                        deliver();
                      } catch (...) {
                        // The worker logs it and serves on: the watch must go on too.
                        arm();
                        throw;
                      }
                      arm();
                    });
}

void Readiness::deliver() {
  epoll_event events[kBatch];
  int count;
  do {
    count = ::epoll_wait(epoll_.native_handle(), events, kBatch, 0);
  } while (count < 0 && errno == EINTR);
  // A watcher is told at most once per batch, and only its own connection ends while it is
  // told, so every later watcher of the batch is still alive when its turn comes.
  for (int i = 0; i < count; ++i) {
    static_cast<ReadinessWatcher*>(events[i].data.ptr)->onReady(events[i].events);
  }
}

}  // namespace vostrend::http
