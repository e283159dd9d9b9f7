// Clients and consoles that try to take the service down: each must leave the process running,
// its memory bounded and every other connection served.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/service_fixture.hpp"

namespace vostrend::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeadLimit = (1u << 20) + 4096;
constexpr std::string_view kCheckAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nDate: <date>\r\n"
    "Content-Length: 35\r\n\r\n{\"detail\":\"I'm alright, thank you\"}";
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";

std::string notFound(std::string_view connection = "") {
  return "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
         "Content-Length: 18\r\n" +
         std::string(connection) + "\r\n404 page not found";
}

// Sends `head`, then `piece` over and over until `total` bytes went or the server stops taking
// them; returns the bytes sent after the head.
std::size_t flood(TcpClient& client, std::string_view head, std::string_view piece,
                  std::size_t total) {
  client.send(head);
  std::size_t sent = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (sent < total && Clock::now() < deadline) {
    pollfd p{client.fd(), POLLOUT, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) break;
    const ssize_t n = ::send(client.fd(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

class HostileClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(s.accepting); }
  RunningService s{"release"};
};

TEST_F(HostileClientTest, ChunkFramingHoldsNoMoreThanALine) {
  const std::string head = "POST /check HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string start;  // sent once after the head
    std::string piece;  // then sent again and again
  } cases[] = {
      {"chunk extension", "1;x=", std::string(65536, 'a')},
      {"size line", "", std::string(65536, '0')},
      {"trailer field name", "0\r\n", std::string(65536, 'n')},
      {"trailer field value", "0\r\nX-T: ", std::string(65536, 'v')},
      {"folded trailer field", "0\r\nX-T: v\r\n", std::string(65534, ' ') + "\r\n"},
  };
  const long before = s.service->rssKiB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpClient client = s.connect();
    flood(client, head + c.start, c.piece, 64u << 20);
    EXPECT_EQ(client.readAll(), kBadRequest);
  }
  // Unbounded buffering would have held 64 MiB for each case.
  EXPECT_LT(s.service->rssKiB() - before, 16 * 1024);
  EXPECT_EQ(maskDate(s.get("/check")), kCheckAnswer);
}

TEST_F(HostileClientTest, FramingBytesCountTowardTheUnreadBodyLimit) {
  const std::string head = "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto trailers = [](std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += "X-Trailer: 0123456789\r\n";
    return out;
  };
  auto extensions = [](std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += "1;name=" + std::string(1000, 'e') + "\r\nz\r\n";
    return out;
  };
  const std::string data(100 * 1024, 'd');
  const std::string chunk = "19000\r\n" + data + "\r\n";
  struct Case {
    const char* name;
    std::string body;
    bool closes;
  } cases[] = {
      {"data and trailers within the limit", chunk + "0\r\n" + trailers(100 * 1024) + "\r\n",
       false},
      {"trailers past the limit", chunk + "0\r\n" + trailers(200 * 1024) + "\r\n", true},
      {"extensions past the limit", chunk + extensions(200 * 1024) + "0\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpClient client = s.connect();
    client.send(head + c.body + "GET /check HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDate(client.readResponse()), notFound(c.closes ? "Connection: close\r\n" : ""));
    if (c.closes) {
      EXPECT_TRUE(client.waitClosed(3000));
    } else {
      EXPECT_EQ(maskDate(client.readResponse()), kCheckAnswer);
    }
  }
}

TEST_F(HostileClientTest, AWaitingConnectionGivesBackWhatALargeRequestTook) {
  std::string manyFields = "GET /check HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 200000; ++i) manyFields += "a:b\r\n";
  manyFields += "\r\n";
  const std::string longValue =
      "GET /check HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(900000, 'v') + "\r\n\r\n";
  const std::string longTarget =
      "GET /check/?" + std::string(1000000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  const long before = s.service->rssKiB();
  std::vector<TcpClient> waiting;
  for (int i = 0; i < 20; ++i) {
    for (const std::string* request : {&std::as_const(manyFields), &longValue, &longTarget}) {
      TcpClient client = s.connect();
      client.send(*request);
      const std::string answer = client.readResponse();
      ASSERT_EQ(answer.substr(0, 12),
                "HTTP/1.1 " + std::string(request == &longTarget ? "301" : "200"));
      waiting.push_back(std::move(client));
    }
  }
  // 60 connections, each of which once held a head of about a mebibyte, now wait; before the
  // mend they held 1.1 GB together.
  EXPECT_LT(s.service->rssKiB() - before, 60 * 1024);
  for (TcpClient& client : waiting) {
    client.send("GET /check HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDate(client.readResponse()), kCheckAnswer);
  }
}

TEST_F(HostileClientTest, TheHeadLimitIsExactWhateverTheHeadsShape) {
  // A head of exactly `size` bytes, its bulk in one long field, in many small ones or in the
  // target.
  auto oneField = [](std::size_t size) {
    const std::string start = "GET /check HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
  };
  auto manyFields = [](std::size_t size) {
    std::string head = "GET /check HTTP/1.1\r\nHost: x\r\n";
    while (head.size() + 2 + 5 + 16 < size) head += "a:b\r\n";
    head += "z:" + std::string(size - head.size() - 2 - 4, 'c') + "\r\n\r\n";
    return head;
  };
  auto longTarget = [](std::size_t size) {
    const std::string start = "GET /check?";
    const std::string end = " HTTP/1.1\r\nHost: x\r\n\r\n";
    return start + std::string(size - start.size() - end.size(), 'q') + end;
  };
  const std::string tooLarge =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";
  struct Shape {
    const char* name;
    std::string (*build)(std::size_t);
  } shapes[] = {{"one field", +oneField}, {"many fields", +manyFields}, {"target", +longTarget}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string atLimit = shape.build(kHeadLimit);
    const std::string over = shape.build(kHeadLimit + 1);
    ASSERT_EQ(atLimit.size(), kHeadLimit);
    ASSERT_EQ(over.size(), kHeadLimit + 1);
    EXPECT_EQ(maskDate(s.exchange(atLimit)), kCheckAnswer);
    TcpClient client = s.connect();
    client.send(over);
    EXPECT_EQ(client.readAll(), tooLarge);
  }
}

TEST_F(HostileClientTest, AConnectionWithoutMemoryForItsStackIsClosedAlone) {
  // Connections spread over every worker, so each has its heap set up before memory runs short.
  std::vector<TcpClient> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(s.connect());
    idle.back().send("GET /check HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(maskDate(idle.back().readResponse()), kCheckAnswer);
  }
  // Room for some dozens of stacks more, not for thousands.
  const std::string status = readFile("/proc/" + std::to_string(s.service->pid()) + "/status");
  const long sizeKiB = std::strtol(status.c_str() + status.find("VmSize:") + 7, nullptr, 10);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(sizeKiB + 40 * 1024) * 1024;
  ASSERT_EQ(::prlimit(s.service->pid(), RLIMIT_AS, &limit, nullptr), 0);

  // A head that has begun keeps its request in flight, and so its stack.
  const std::string begun = "GET /check HTTP/1.1\r\nHost: x\r\n";
  std::vector<TcpClient> inFlight;
  int refused = 0;
  const auto start = Clock::now();
  for (int batch = 0; batch < 40 && refused == 0; ++batch) {
    std::vector<TcpClient> opened;
    for (int i = 0; i < 100; ++i) {
      opened.push_back(s.connect());
      opened.back().send(begun);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (TcpClient& client : opened) {
      if (client.waitClosed(0)) {
        ++refused;
      } else {
        inFlight.push_back(std::move(client));
      }
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
  ASSERT_GT(refused, 0) << "the address-space limit never bit";
  EXPECT_GT(inFlight.size(), 0u);
  EXPECT_TRUE(s.service->running());
  // Every request that got a stack is answered once its head is complete, and the waiting
  // connections are still served.
  for (TcpClient& client : inFlight) {
    client.send("\r\n");
    ASSERT_EQ(maskDate(client.readResponse()), kCheckAnswer) << s.service->stderrText();
  }
  for (TcpClient& client : idle) {
    client.send("GET /check HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(maskDate(client.readResponse()), kCheckAnswer) << s.service->stderrText();
  }
  // One line says why, at most once a second.
  const std::string line = "http: closing a new connection: cannot allocate memory for it\n";
  const std::string errors = s.service->stderrText();
  std::size_t lines = 0;
  for (std::size_t at = errors.find(line); at != std::string::npos;
       at = errors.find(line, at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u) << errors;
  EXPECT_LE(lines, static_cast<std::size_t>(seconds.count()) + 1) << errors;
}

// Standard descriptors closed at start.
TEST(ClosedConsoleTest, AClosedStandardDescriptorIsNeverTakenByAnotherFile) {
  struct Case {
    const char* name;
    std::vector<int> closed;
    const char* target;  // one that writes to the closed stream
  } cases[] = {
      {"standard output", {1}, "/check"},
      {"standard error", {2}, "/check?a;b"},
      {"standard input and output", {0, 1}, "/check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceOptions options;
    options.closedFds = c.closed;
    RunningService s("release", options);
    ASSERT_TRUE(s.accepting);
    TcpClient client = s.connect();
    for (int i = 0; i < 3; ++i) {
      client.send("GET " + std::string(c.target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(maskDate(client.readResponse()), kCheckAnswer);
    }
    EXPECT_TRUE(s.service->running());
    for (int fd : c.closed) {
      std::error_code ignored;
      const auto target = std::filesystem::read_symlink(
          "/proc/" + std::to_string(s.service->pid()) + "/fd/" + std::to_string(fd), ignored);
      EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
    }
  }
}

TEST(StalledConsoleTest, AReaderThatStopsHoldsUpOnlyTheRequestsThatWrite) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ServiceOptions options;
  options.stdoutFd = fds[1];
  RunningService s("release", options);
  ::close(fds[1]);
  ASSERT_TRUE(s.accepting);

  // Far more log text than the pipe holds: these requests wait for the reader.
  const std::string query(2000, 'q');
  std::vector<TcpClient> writers;
  for (int i = 0; i < 40; ++i) {
    writers.push_back(s.connect());
    writers.back().send("GET /x?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Requests that write nothing to the console are answered at once, on every worker.
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    TcpClient options = s.connect();
    options.send("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDate(options.readResponse(3000)),
              "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
    TcpClient bad = s.connect();
    bad.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bad.readAll(3000), kBadRequest);
    TcpClient redirect = s.connect();
    redirect.send("GET /check/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(redirect.readResponse(3000).substr(0, 30), "HTTP/1.1 301 Moved Permanently");
  }
  // Once the reader reads again, every waiting request is answered and logged whole.
  std::string log;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) log.append(buffer, n);
  });
  for (TcpClient& writer : writers) EXPECT_EQ(maskDate(writer.readResponse()), notFound());
  writers.clear();
  s.service->signal(SIGTERM);
  s.service->waitExit();
  reader.join();
  ::close(fds[0]);
  std::size_t lines = 0;
  std::size_t start = 0;
  for (std::size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    if (line.rfind("Running on", 0) == 0) continue;
    ++lines;
    EXPECT_TRUE(line.ends_with(query + "\"")) << line.substr(0, 80);
    EXPECT_TRUE(line.starts_with("[VOSTREND] ")) << line.substr(0, 80);
  }
  EXPECT_EQ(lines, 40u);
  EXPECT_EQ(start, log.size());
}

}  // namespace
}  // namespace vostrend::testing
