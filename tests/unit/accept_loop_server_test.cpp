// The accept loop's handling of "too many open files": a log line per failure, a pause that
// doubles from 5 ms, and service again once descriptors are free. Runs in a child process,
// since it lowers the descriptor limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/unit/http_test_server.hpp"

namespace vostrend::testing {
namespace {

int highestOpenDescriptor() {
  int highest = 2;
  for (int fd = 0; fd < 4096; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) highest = fd;
  }
  return highest;
}

constexpr const char* kRetryLine = "http: Accept error: too many open files; retrying in ";

// Lines of the child's standard error (a file) from byte `from` on that report a retry.
int retryLinesSince(off_t from) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::pread(STDERR_FILENO, buffer, sizeof buffer, from)) > 0; from += n) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  int lines = 0;
  for (std::size_t at = 0; (at = text.find(kRetryLine, at)) != std::string::npos; ++at) ++lines;
  return lines;
}

// Polls without opening a descriptor, as it runs while none can be had.
template <typename Condition>
bool waitWithoutDescriptors(Condition condition) {
  for (int i = 0; i < 10000; ++i) {  // 10 s
    if (condition()) return true;
    ::usleep(1000);
  }
  return condition();
}

// In the child: one round of descriptor shortage while a client connects; true when the client
// is answered after the limit is lifted. `idle` is the descriptor count with no connection.
bool shortageRound(std::uint16_t port, rlimit normal, int idle) {
  // The server closes the previous connection's socket just after its answer; a hole it leaves
  // later would let an accept through in the middle of the round.
  if (!eventually([&] { return openDescriptorCount() == idle; }, 10000)) {
    const std::string text =
        "descriptors did not settle: " + std::to_string(openDescriptorCount()) + " open, " +
        std::to_string(idle) + " without connections\n";
    (void)::write(STDERR_FILENO, text.data(), text.size());
    return false;
  }
  const off_t roundStart = ::lseek(STDERR_FILENO, 0, SEEK_END);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  rlimit tight = normal;
  tight.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor() + 1);
  if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) return false;
  // Free numbers below the limit would still be handed out: fill them.
  std::vector<int> fillers;
  for (int filler; (filler = ::dup(0)) >= 0;) fillers.push_back(filler);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  // Three failed accepts show the doubling; however long the pauses take to pass.
  const bool doubled = waitWithoutDescriptors([&] { return retryLinesSince(roundStart) >= 3; });
  ::setrlimit(RLIMIT_NOFILE, &normal);
  for (int filler : fillers) ::close(filler);
  if (!doubled) return false;
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  char buffer[1024];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
  ::close(fd);
  return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
}

TEST(AcceptLoopServer, TooManyOpenFilesIsLoggedAndRetriedWithADoublingPause) {
  char logPath[] = "/tmp/accept_loop_XXXXXX";
  const int logFd = ::mkstemp(logPath);
  ASSERT_GE(logFd, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(logFd, 2);
    bool ok = false;
    {
      TestServer server(
          [](http::Request&, http::Response& response) { (void)response.write("ok"); });
      int idle = -1;
      {
        // Serving for sure: the workers and their descriptors exist before the shortage.
        TcpClient warm = server.connect();
        warm.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        warm.readResponse();
        idle = openDescriptorCount() - 2;  // without both ends of this connection
      }
      rlimit normal{};
      ::getrlimit(RLIMIT_NOFILE, &normal);
      ok = shortageRound(server.port(), normal, idle);
      ::write(2, "-- round --\n", 12);
      ok = ok && shortageRound(server.port(), normal, idle);
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(logFd);
  std::ifstream file(logPath);
  std::stringstream log;
  log << file.rdbuf();
  ::unlink(logPath);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << log.str();

  // Each round starts again at 5 ms: a successful accept resets the pause. It doubles up to a
  // second; a slow machine may see any number of pauses before the limit is lifted.
  const std::string pauses[] = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                                "160ms", "320ms", "640ms", "1s"};
  const auto pauseAt = [&](std::size_t i) { return pauses[std::min(i, std::size(pauses) - 1)]; };
  std::istringstream lines(log.str());
  std::string line;
  std::vector<std::vector<std::string>> rounds(1);
  while (std::getline(lines, line)) {
    if (line == "-- round --") {
      rounds.emplace_back();
      continue;
    }
    const std::string prefix = kRetryLine;
    ASSERT_GT(line.size(), 20u) << line;
    ASSERT_EQ(line.substr(20, prefix.size()), prefix) << line;
    rounds.back().push_back(line.substr(20 + prefix.size()));
  }
  ASSERT_EQ(rounds.size(), 2u) << log.str();
  for (const auto& round : rounds) {
    ASSERT_GE(round.size(), 3u) << log.str();
    for (std::size_t i = 0; i < round.size(); ++i) EXPECT_EQ(round[i], pauseAt(i)) << log.str();
  }
}

}  // namespace
}  // namespace vostrend::testing
