#include "tests/soak/load_run.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/soak/answer_reader.hpp"

namespace vostrend::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Connects in progress per thread: more would overflow the listen backlog and turn into SYN
// retries that take seconds.
constexpr std::size_t kConnectingLimit = 64;
constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr int kReadsPerWakeup = 4;
// One burst in this many is written in two pieces, split at a random byte.
constexpr std::uint64_t kSplitOneIn = 8;

// Failures described in full, shared by the threads.
class Reporter {
 public:
  explicit Reporter(std::uint32_t limit) : limit_(limit) {}
  bool wants() const { return count_.load(std::memory_order_relaxed) < limit_; }
  void report(const std::string& text) {
    if (count_.fetch_add(1, std::memory_order_relaxed) >= limit_) return;
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::uint32_t limit_;
  std::atomic<std::uint32_t> count_{0};
  std::mutex mutex_;
};

class OpenCount {
 public:
  void up() {
    const std::uint32_t now = open_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::uint32_t peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  void down() { open_.fetch_sub(1, std::memory_order_relaxed); }
  std::uint32_t peak() const { return peak_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> open_{0};
  std::atomic<std::uint32_t> peak_{0};
};

enum class State { waiting, connecting, open, draining, done };

struct Connection {
  std::uint64_t number = 0;  // over all threads, for the reports
  int fd = -1;
  State state = State::waiting;
  Rng rng{0};
  std::uint64_t planned = 0;
  std::uint64_t sent = 0;
  std::uint64_t answered = 0;
  std::uint32_t window = 1;
  std::uint32_t events = 0;            // registered with epoll
  std::deque<std::uint16_t> inFlight;  // kinds sent and not yet answered, oldest first
  std::string out;
  std::size_t outAt = 0;
  bool splitNext = false;
  AnswerReader reader;
  Clock::time_point lastProgress;
};

class LoadThread {
 public:
  LoadThread(const LoadOptions& options, const RequestMix& mix, Reporter& reporter, OpenCount& open,
             std::uint32_t index)
      : options_(options), mix_(mix), reporter_(reporter), open_(open) {
    const std::uint64_t base = options.requests / options.connections;
    const std::uint64_t extra = options.requests % options.connections;
    for (std::uint64_t n = index; n < options.connections; n += options.threads) {
      Connection& c = connections_.emplace_back();
      c.number = n;
      c.rng = Rng(options.seed * 0x9e3779b97f4a7c15ULL + n);
      c.planned = base + (n < extra ? 1 : 0);
      c.window = 1 + static_cast<std::uint32_t>(c.rng.below(options.pipeline));
      counts_.planned += c.planned;
    }
  }

  LoadCounts run() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
      std::perror("soak: epoll_create1");
      for (Connection& c : connections_) counts_.unsent += c.planned;
      return counts_;
    }
    buffer_ = std::make_unique<char[]>(kReadBuffer);
    std::vector<epoll_event> events(1024);
    Clock::time_point nextScan = Clock::now();
    while (finished_ < connections_.size()) {
      startConnects();
      const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
      if (n < 0 && errno != EINTR) {
        const std::string why = std::string("epoll_wait failed: ") + std::strerror(errno);
        for (Connection& c : connections_) abandon(c, why);
        break;
      }
      for (int i = 0; i < n; ++i) handle(connections_[events[i].data.u32], events[i].events);
      const Clock::time_point now = Clock::now();
      if (now >= options_.deadline) {
        counts_.deadlinePassed = true;
        for (Connection& c : connections_) abandon(c, "the deadline passed");
        break;
      }
      if (now >= nextScan) {
        scanForStalls(now);
        nextScan = now + std::chrono::milliseconds(250);
      }
    }
    ::close(epoll_);
    return counts_;
  }

 private:
  void startConnects() {
    while (connecting_ < kConnectingLimit && nextToStart_ < connections_.size()) {
      Connection& c = connections_[nextToStart_];
      const auto index = static_cast<std::uint32_t>(nextToStart_++);
      c.lastProgress = Clock::now();
      c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (c.fd < 0) {
        connectFailed(c, errno);
        continue;
      }
      open_.up();
      const int on = 1;
      ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(options_.port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
          errno != EINPROGRESS) {
        connectFailed(c, errno);
        continue;
      }
      c.state = State::connecting;
      ++connecting_;
      epoll_event event{};
      event.events = EPOLLOUT;
      event.data.u32 = index;
      c.events = EPOLLOUT;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &event);
    }
  }

  void connectFailed(Connection& c, int error) {
    ++counts_.connectFailures;
    if (reporter_.wants()) {
      reporter_.report("connection #" + std::to_string(c.number) +
                       ": connect failed: " + std::strerror(error) + "\n");
    }
    end(c);
  }

  void handle(Connection& c, std::uint32_t events) {
    if (c.state == State::done || c.state == State::waiting) return;
    if (c.state == State::connecting) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      --connecting_;
      if (error != 0) {
        connectFailed(c, error);
        return;
      }
      c.state = State::open;
      c.lastProgress = Clock::now();
      topUp(c);
      return;
    }
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      if (!readSome(c)) return;
    }
    if ((events & EPOLLOUT) && c.state == State::open) flush(c);
  }

  // Returns false when the connection ended.
  bool readSome(Connection& c) {
    for (int round = 0; round < kReadsPerWakeup; ++round) {
      const ssize_t n = ::recv(c.fd, buffer_.get(), kReadBuffer, 0);
      if (n > 0) {
        counts_.bytesReceived += static_cast<std::uint64_t>(n);
        c.lastProgress = Clock::now();
        if (!consume(c, std::string_view(buffer_.get(), static_cast<std::size_t>(n)))) {
          return false;
        }
        continue;
      }
      if (n == 0) {
        serverEnded(c, "");
        return false;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      serverEnded(c, std::strerror(errno));
      return false;
    }
    topUp(c);
    return c.state != State::done;
  }

  // Hands received bytes to the answers due; false when the connection ended.
  bool consume(Connection& c, std::string_view data) {
    while (!data.empty()) {
      if (c.inFlight.empty()) {
        ++counts_.strayBytes;
        if (reporter_.wants()) {
          reporter_.report("connection #" + std::to_string(c.number) + ": " +
                           std::to_string(data.size()) +
                           " bytes after its last answer: " + escapeBytes(data, 256) + "\n");
        }
        abandon(c, "");
        return false;
      }
      if (!c.reader.active()) c.reader.start(mix_[c.inFlight.front()].answer);
      data.remove_prefix(c.reader.feed(data));
      if (c.reader.broken()) {
        settle(c, "framing unreadable");
        abandon(c, "");
        return false;
      }
      if (!c.reader.complete()) continue;
      const bool closes = mix_[c.inFlight.front()].answer.closes;
      settle(c, "");
      if (closes) {
        c.state = State::draining;
      } else if (c.answered == c.planned) {
        if (!data.empty()) continue;  // the loop reports the rest as stray bytes
        end(c);
        return false;
      }
    }
    return true;
  }

  // Counts the answer in progress, right or wrong, and moves on to the next.
  void settle(Connection& c, const std::string& why) {
    const std::uint16_t kind = c.inFlight.front();
    if (c.reader.matches()) {
      ++counts_.right;
    } else {
      ++counts_.wrong;
      if (reporter_.wants()) {
        reporter_.report("WRONG connection #" + std::to_string(c.number) + " answer #" +
                         std::to_string(c.answered + 1) + (why.empty() ? "" : " (" + why + ")") +
                         "\n    request:  " + escapeBytes(mix_[kind].bytes, 512) + "\n    " +
                         c.reader.describe());
      }
    }
    c.inFlight.pop_front();
    c.reader.reset();
    ++c.answered;
  }

  void serverEnded(Connection& c, const std::string& error) {
    if (c.reader.active()) {
      c.reader.endOfStream();
      const bool closes = mix_[c.inFlight.front()].answer.closes;
      if (c.reader.complete()) {
        settle(c, "");
        // An answer that runs up to the close ends the connection as it should.
        if (closes) c.state = State::draining;
      } else if (c.reader.received() > 0) {
        settle(c, "cut short by the end of the connection");
      }
    }
    const bool expected = c.state == State::draining && c.inFlight.empty() && error.empty();
    if (!expected) {
      ++counts_.earlyCloses;
      abandon(c, error.empty() ? "the server ended the connection" : "receive failed: " + error);
      return;
    }
    end(c);
  }

  // Ends a connection before its plan is done: what was sent and not answered is missing, the
  // rest unsent.
  void abandon(Connection& c, const std::string& why) {
    if (c.state == State::done) return;
    const std::uint64_t missing = c.inFlight.size();
    const std::uint64_t unsent = c.planned - c.sent;
    counts_.missing += missing;
    counts_.unsent += unsent;
    if (!why.empty() && (missing > 0 || unsent > 0 || c.state == State::draining) &&
        reporter_.wants()) {
      std::string text = "connection #" + std::to_string(c.number) + ": " + why + " with " +
                         std::to_string(missing) + " answers due and " + std::to_string(unsent) +
                         " requests unsent";
      if (c.state == State::draining && missing == 0) text += " (waiting for its close)";
      if (!c.inFlight.empty()) {
        text += "\n    next request: " + escapeBytes(mix_[c.inFlight.front()].bytes, 512);
        if (c.reader.active()) text += "\n    " + c.reader.describe();
      }
      reporter_.report(text + "\n");
    }
    c.inFlight.clear();
    end(c);
  }

  void end(Connection& c) {
    if (c.state == State::done) return;
    if (c.state == State::connecting) --connecting_;
    if (c.fd >= 0) {
      ::close(c.fd);  // also takes it out of the epoll set
      open_.down();
      c.fd = -1;
    }
    c.state = State::done;
    c.reader.reset();
    std::string().swap(c.out);
    counts_.sent += c.sent;
    ++finished_;
  }

  void topUp(Connection& c) {
    if (c.state != State::open) return;
    if (c.sent < c.planned && c.inFlight.size() <= c.window / 2) {
      const std::uint64_t burst =
          std::min<std::uint64_t>(c.window - c.inFlight.size(), c.planned - c.sent);
      for (std::uint64_t i = 0; i < burst; ++i) {
        const std::uint16_t kind = mix_.draw(c.rng, c.sent + 1 == c.planned);
        c.out += mix_[kind].bytes;
        c.inFlight.push_back(kind);
        ++c.sent;
      }
      c.splitNext = c.rng.below(kSplitOneIn) == 0;
    }
    flush(c);
  }

  void flush(Connection& c) {
    while (c.outAt < c.out.size()) {
      std::size_t size = c.out.size() - c.outAt;
      if (c.splitNext && size > 1) size = 1 + c.rng.below(size - 1);
      c.splitNext = false;
      const ssize_t n = ::send(c.fd, c.out.data() + c.outAt, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0) {
        ++counts_.earlyCloses;
        abandon(c, std::string("send failed: ") + std::strerror(errno));
        return;
      }
      c.outAt += static_cast<std::size_t>(n);
      c.lastProgress = Clock::now();
    }
    if (c.outAt == c.out.size()) {
      c.out.clear();
      c.outAt = 0;
    }
    const std::uint32_t wanted =
        EPOLLIN | (c.out.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
    if (wanted != c.events) {
      epoll_event event{};
      event.events = wanted;
      event.data.u32 = static_cast<std::uint32_t>(&c - connections_.data());
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event);
      c.events = wanted;
    }
  }

  void scanForStalls(Clock::time_point now) {
    for (Connection& c : connections_) {
      if (c.state == State::waiting || c.state == State::done) continue;
      if (now - c.lastProgress < options_.stallLimit) continue;
      ++counts_.stalls;
      const char* what = c.state == State::connecting ? "connect did not complete"
                         : c.state == State::draining ? "the server did not end the connection"
                         : !c.out.empty()             ? "the server stopped reading"
                                                      : "no answer came";
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - c.lastProgress);
      if (c.state == State::connecting) ++counts_.connectFailures;
      abandon(c, std::string(what) + " for " + std::to_string(seconds.count()) + " s");
    }
  }

  const LoadOptions& options_;
  const RequestMix& mix_;
  Reporter& reporter_;
  OpenCount& open_;
  std::vector<Connection> connections_;
  LoadCounts counts_;
  int epoll_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t nextToStart_ = 0;
  std::size_t connecting_ = 0;
  std::size_t finished_ = 0;
};

}  // namespace

void LoadCounts::add(const LoadCounts& other) {
  planned += other.planned;
  sent += other.sent;
  right += other.right;
  wrong += other.wrong;
  missing += other.missing;
  unsent += other.unsent;
  connectFailures += other.connectFailures;
  earlyCloses += other.earlyCloses;
  strayBytes += other.strayBytes;
  stalls += other.stalls;
  bytesReceived += other.bytesReceived;
  peakOpen = std::max(peakOpen, other.peakOpen);
  deadlinePassed = deadlinePassed || other.deadlinePassed;
}

LoadCounts runLoad(const LoadOptions& options, const RequestMix& mix) {
  Reporter reporter(options.reportLimit);
  OpenCount open;
  const std::uint32_t threads =
      std::max<std::uint32_t>(1, std::min(options.threads, options.connections));
  std::vector<LoadCounts> results(threads);
  std::vector<std::thread> pool;
  for (std::uint32_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      LoadOptions mine = options;
      mine.threads = threads;
      LoadThread thread(mine, mix, reporter, open, t);
      results[t] = thread.run();
    });
  }
  for (std::thread& thread : pool) thread.join();
  LoadCounts total;
  for (const LoadCounts& counts : results) total.add(counts);
  total.peakOpen = open.peak();
  return total;
}

}  // namespace vostrend::testing
