#include "http/server.hpp"

#include <malloc.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/duration.hpp"
#include "base/errno_text.hpp"
#include "base/logger.hpp"
#include "http/endpoint_text.hpp"
#include "http/error_text.hpp"
#include "http/listener.hpp"
#include "http/worker.hpp"

namespace vostrend::http {

namespace {

using boost::system::error_code;

constexpr int kMappedBlockSize = 512 * 1024;
constexpr auto kFirstRetry = std::chrono::milliseconds(5);
constexpr auto kLongestRetry = std::chrono::milliseconds(1000);

// Counts the CPUs in the process's affinity mask rather than those of the machine: a process
// pinned to CPUs 0 and 2 gets 2 workers. A failed query falls back to one, because the accept loop
// indexes the worker list and takes a remainder by its size.
std::size_t workerCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

// Running out of descriptors, in the process (EMFILE) or system-wide (ENFILE), can pass once other
// connections close, so these two errors are retried instead of ending the server.
bool isTemporaryAcceptError(const error_code& error) {
  return error.category() == boost::system::system_category() &&
         (error.value() == EMFILE || error.value() == ENFILE);
}

}  // namespace

struct Server::Impl {
  explicit Impl(Handler h) : handler(std::move(h)) {}

  std::string acceptLoop(boost::asio::yield_context yield);

  Handler handler;
  boost::asio::io_context acceptContext{1};
  boost::asio::ip::tcp::acceptor acceptor{acceptContext};
  boost::asio::steady_timer retryTimer{acceptContext};
  std::string localText;  // "[::]:9030", for the accept error
  std::uint16_t port = 0;
  bool stopping = false;  // accept context only

  std::mutex mutex;
  std::condition_variable served;
  bool serving = false;
  bool stopRequested = false;
};

std::string Server::Impl::acceptLoop(boost::asio::yield_context yield) {
  std::vector<std::unique_ptr<Worker>> workers;
  const std::size_t count = workerCount();
  for (std::size_t i = 0; i < count; ++i) {
    workers.push_back(std::make_unique<Worker>(handler));
    workers.back()->start();
  }
  std::string result;
  std::chrono::milliseconds retry(0);
  std::size_t next = 0;
  while (true) {
    // The index moves on only after a successful accept, so a failed attempt tries again with the
    // same worker.
    Worker& worker = *workers[next];
    error_code ec;
    // The accept itself completes on this context, but the socket is bound to the worker's
    // context, so its later reads and writes complete on that worker's thread.
    boost::asio::ip::tcp::socket socket(acceptor.async_accept(worker.context(), yield[ec]));
    // Tested before the error code, because closing the acceptor makes a pending accept fail too,
    // and that failure must not be reported as a lasting one. A stop during the retry wait also
    // ends up here, through the next accept on the closed acceptor.
    if (stopping) {
      result = "http: Server closed";
      break;
    }
    if (ec && isTemporaryAcceptError(ec)) {
      // Consecutive failures wait 5, 10, 20 and so on up to 640 ms, then stay at 1000 ms; one
      // accepted connection resets the delay.
      retry = retry.count() == 0 ? kFirstRetry : std::min(retry * 2, kLongestRetry);
      base::logLine("http: Accept error: " + reasonText(ec) + "; retrying in " +
                    base::formatDuration(std::chrono::nanoseconds(retry).count()));
      retryTimer.expires_after(retry);
      retryTimer.async_wait(yield[ec]);
      continue;
    }
    if (ec) {
      result = "accept tcp " + localText + ": " + reasonText(ec);
      break;
    }
    retry = std::chrono::milliseconds(0);
    worker.adopt(std::move(socket));
    next = (next + 1) % workers.size();
  }
  if (!stopping) {
    // A lasting accept failure ends the run at once: requests in flight end with the process,
    // so their workers are left running rather than waited for.
    for (auto& worker : workers) (void)worker.release();
    return result;
  }
  // Shutdown is requested from every worker before the first join, so they wind down side by side
  // rather than one after another.
  for (auto& worker : workers) worker->shutdown();
  for (auto& worker : workers) worker->join();
  return result;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

Expected<std::unique_ptr<Server>> Server::listen(std::string_view address, Handler handler) {
  // Large blocks (the head of a very large request, say) go back to the system when freed. By
  // default glibc raises its mapping threshold past each such block once freed and from then on
  // keeps blocks of that size cached in its arenas, where an idle connection's last large
  // request would stay resident.
  ::mallopt(M_MMAP_THRESHOLD, kMappedBlockSize);
  // Fixing the threshold also fixes the trim threshold at its small default, and an arena would
  // then give back and fault in again the memory of every answer of a few hundred KiB; glibc's
  // own rule keeps twice the mapping threshold.
  ::mallopt(M_TRIM_THRESHOLD, 2 * kMappedBlockSize);
  auto opened = openListener(address);
  if (opened.failed()) return std::move(opened).error();
  base::UniqueFd fd = std::move(opened.value().fd);
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    const int error = errno;
    return Failure("listen tcp " + std::string(address) +
                   ": getsockname: " + base::errnoText(error));
  }
  auto impl = std::make_unique<Impl>(std::move(handler));
  const auto protocol =
      storage.ss_family == AF_INET6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4();
  error_code ec;
  impl->acceptor.assign(protocol, fd.get(), ec);
  if (ec) return Failure("listen tcp " + std::string(address) + ": " + reasonText(ec));
  (void)fd.release();  // the acceptor owns it now
  const auto local = impl->acceptor.local_endpoint(ec);
  impl->port = local.port();
  impl->localText = endpointText(local);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const noexcept { return impl_->port; }

std::string Server::serve() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    // stopRequested is not cleared again, so a stop() that comes before serve() still prevents
    // serving.
    if (impl.stopRequested || impl.serving) return "http: Server closed";
    impl.serving = true;
  }
  std::string result;
  boost::asio::spawn(
      impl.acceptContext,
      [&](boost::asio::yield_context yield) { result = impl.acceptLoop(yield); },
      [&](std::exception_ptr error) {
        if (error) result = "http: accept loop failed";
      });
  impl.acceptContext.run();
  {
    std::lock_guard lock(impl.mutex);
    impl.serving = false;
  }
  impl.served.notify_all();
  return result;
}

void Server::stop() {
  Impl& impl = *impl_;
  std::unique_lock lock(impl.mutex);
  impl.stopRequested = true;
  if (!impl.serving) return;
  // The acceptor and timer are in use by the accept thread, so they are touched only from a
  // handler running there. If the loop has not started yet, the handler waits in the queue until
  // run() picks it up.
  boost::asio::post(impl.acceptContext, [&impl] {
    impl.stopping = true;
    error_code ignored;
    impl.acceptor.close(ignored);
    impl.retryTimer.cancel();
  });
  impl.served.wait(lock, [&impl] { return !impl.serving; });
}

std::string listenAndServe(std::string_view address, Handler handler) {
  auto listened = Server::listen(address, std::move(handler));
  if (listened.failed()) return std::move(listened).error().text();
  std::unique_ptr<Server>& server = listened.value();
  std::string error = server->serve();
  // Workers may still be answering with this server's handler; it lives as long as the process.
  (void)server.release();
  return error;
}

}  // namespace vostrend::http
