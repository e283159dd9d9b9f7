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

// In the child: one round of descriptor shortage while a client connects; true when the client
// is answered after the limit is lifted.
bool shortageRound(std::uint16_t port, rlimit normal) {
  // The server closes the previous connection's socket just after its answer; a hole it leaves
  // later would let an accept through in the middle of the round.
  ::usleep(100 * 1000);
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
  ::usleep(120 * 1000);  // 5 + 10 + 20 + 40 ms of pauses fit in here
  ::setrlimit(RLIMIT_NOFILE, &normal);
  for (int filler : fillers) ::close(filler);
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
      {
        // Serving for sure: the workers and their descriptors exist before the shortage.
        TcpClient warm = server.connect();
        warm.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        warm.readResponse();
      }
      rlimit normal{};
      ::getrlimit(RLIMIT_NOFILE, &normal);
      ok = shortageRound(server.port(), normal);
      ::write(2, "-- round --\n", 12);
      ok = ok && shortageRound(server.port(), normal);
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

  // Each round starts again at 5 ms: a successful accept resets the pause.
  const std::string pauses[] = {"5ms", "10ms", "20ms", "40ms", "80ms", "160ms"};
  std::istringstream lines(log.str());
  std::string line;
  std::vector<std::vector<std::string>> rounds(1);
  while (std::getline(lines, line)) {
    if (line == "-- round --") {
      rounds.emplace_back();
      continue;
    }
    const std::string prefix = "http: Accept error: too many open files; retrying in ";
    ASSERT_GT(line.size(), 20u) << line;
    ASSERT_EQ(line.substr(20, prefix.size()), prefix) << line;
    rounds.back().push_back(line.substr(20 + prefix.size()));
  }
  ASSERT_EQ(rounds.size(), 2u) << log.str();
  for (const auto& round : rounds) {
    ASSERT_GE(round.size(), 3u) << log.str();
    ASSERT_LE(round.size(), std::size(pauses)) << log.str();
    for (std::size_t i = 0; i < round.size(); ++i) EXPECT_EQ(round[i], pauses[i]) << log.str();
  }
}

}  // namespace
}  // namespace vostrend::testing
