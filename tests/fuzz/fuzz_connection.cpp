// The whole input path of a connection. Each input goes over one loopback TCP connection to an
// in-process server with the service's routes and handlers; what comes back must read as HTTP/1.1
// answers, one per request the handler saw and in order, each framed correctly; what the service
// wrote to its console meanwhile must be valid UTF-8 without control characters.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sanitizer/common_interface_defs.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/errno_text.hpp"
#include "base/file_read.hpp"
#include "base/logger.hpp"
#include "base/path.hpp"
#include "http/server.hpp"
#include "tests/fuzz/fuzz_checks.hpp"
#include "web/context.hpp"
#include "web/engine.hpp"
#include "web/mode.hpp"
#include "web/panic.hpp"
#include "web/render.hpp"

// The service's own handlers: its source is compiled into this target with its entry point
// renamed, so that the fuzzer drives exactly the code that is served.
#define main vostrendServiceMain
#include "service/vostrend_api.cpp"
#undef main

namespace vostrend::testing {
namespace {

constexpr auto kInputDeadline = std::chrono::seconds(2);
constexpr std::string_view kCheckBody = "{\"detail\":\"I'm alright, thank you\"}";

// The avatar files of the fixture and their bytes; "large" is past the response buffer, so it
// goes out chunked (or close-delimited to HTTP/1.0).
const std::vector<std::pair<std::string, std::string>>& avatarFiles() {
  static const auto* files = new std::vector<std::pair<std::string, std::string>>{
      {"a.jpg", "\xff\xd8\xff\xe0 small avatar"},
      {"empty", ""},
      {"large", std::string(5000, 'L') + "end"},
  };
  return *files;
}

// A request as the handler saw it, for lining up the answers.
struct SeenRequest {
  bool head = false;
  bool http10 = false;
  std::optional<std::string> expectedBody;  // for the answers whose bytes are known
};

// What the handler records; touched from the server's workers.
struct Watch {
  std::mutex mutex;
  std::string peer;  // "127.0.0.1:port" of the connection of the input under way
  std::vector<SeenRequest> requests;
};

Watch* watch = nullptr;  // never freed: the server's threads outlive the fuzzing loop
std::uint16_t serverPort = 0;
int captureFd = -1;  // standard output and standard error of the service
off_t captureRead = 0;
std::string captureTail;  // an unfinished console line
std::string fixtureDir;

void record(const http::Request& request) {
  SeenRequest seen;
  seen.head = request.method == "HEAD";
  seen.http10 = request.versionMajor == 1 && request.versionMinor == 0;
  if (request.method == "GET") {
    if (request.path == "/check") seen.expectedBody = std::string(kCheckBody);
    for (const auto& [name, bytes] : avatarFiles()) {
      if (request.path == "/avatars/" + name) seen.expectedBody = bytes;
    }
  }
  std::lock_guard lock(watch->mutex);
  if (request.peer == watch->peer) watch->requests.push_back(std::move(seen));
}

void writeFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  require(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "cannot write the fixture file " + path);
  ::close(fd);
}

// The service's working directory: `avatars` with the files above, a subdirectory, a FIFO and a
// link to a file outside.
void makeFixture() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_connection.XXXXXX";
  require(::mkdtemp(pattern.data()) != nullptr, "cannot make the fixture directory");
  fixtureDir = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(fixtureDir, ignored);
  });
  const std::string avatars = fixtureDir + "/avatars";
  require(::mkdir(avatars.c_str(), 0755) == 0 && ::mkdir((avatars + "/sub").c_str(), 0755) == 0 &&
              ::mkfifo((avatars + "/pipe").c_str(), 0644) == 0 &&
              ::symlink("../outside.jpg", (avatars + "/outside").c_str()) == 0,
          "cannot fill the fixture directory");
  writeFile(fixtureDir + "/outside.jpg", "outside");
  writeFile(avatars + "/sub/x", "x");
  for (const auto& [name, bytes] : avatarFiles()) writeFile(avatars + "/" + name, bytes);
}

// Serves from the fixture directory on a thread of its own: the server's workers, started from
// it, share its working directory, while libFuzzer keeps the one its relative paths (corpus,
// artifacts, job logs) were given in.
void startServer(http::Handler handler) {
  // Shared with the thread, which may still be inside set_value when the caller has its result.
  auto started = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = started->get_future();
  std::thread([started, handler = std::move(handler)]() mutable {
    if (::unshare(CLONE_FS) != 0 || ::chdir(fixtureDir.c_str()) != 0) {
      started->set_value("cannot enter the fixture directory: " + base::errnoText(errno));
      return;
    }
    auto listened = http::Server::listen("127.0.0.1:0", std::move(handler));
    if (listened.failed()) {
      started->set_value("listen: " + listened.error().text());
      return;
    }
    http::Server* server = listened.value().release();
    serverPort = server->port();
    started->set_value({});
    (void)server->serve();
  }).detach();
  const std::string error = result.get();
  if (!error.empty()) fail(error);
}

// Descriptors 1 and 2 go to a file the target reads; libFuzzer and the sanitizers keep writing
// to the real standard error through a copy of it.
void captureConsole() {
  const int realStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  require(realStderr >= 0, "cannot copy standard error");
  failureFd = realStderr;
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(realStderr)));
  // libFuzzer prints through the stdio stream it took at start-up: that stream moves too.
  std::fflush(stderr);
  stderr->_fileno = realStderr;
  std::string path = fixtureDir + "/console.XXXXXX";
  captureFd = ::mkostemp(path.data(), O_APPEND | O_CLOEXEC);
  require(captureFd >= 0 && ::dup2(captureFd, STDOUT_FILENO) >= 0 &&
              ::dup2(captureFd, STDERR_FILENO) >= 0,
          "cannot capture the console");
}

// Every complete line the service wrote since the last look.
void checkConsole() {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::pread(captureFd, buffer, sizeof buffer, captureRead);
    if (n <= 0) break;
    captureTail.append(buffer, static_cast<std::size_t>(n));
    captureRead += n;
  }
  std::size_t start = 0;
  for (std::size_t end; (end = captureTail.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string_view line = std::string_view(captureTail).substr(start, end - start);
    require(isValidUtf8(line), "console line is not valid UTF-8", line);
    require(!hasTerminalControl(line), "console line holds a control character", line);
  }
  captureTail.erase(0, start);
  // Read lines are of no further use; the file would otherwise grow with every request.
  if (captureRead > (1 << 20) && captureTail.empty() && ::ftruncate(captureFd, 0) == 0) {
    captureRead = 0;
  }
}

struct Exchange {
  std::string received;
  bool reset = false;  // the read ended in a reset rather than an orderly end
};

// Sends the input, ends the sending side, and reads until the server ends the connection.
Exchange exchange(std::string_view input) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, "socket: " + base::errnoText(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(serverPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (connected != 0 && errno == EINTR) {
    // libFuzzer's timeout alarm interrupted it; the connection goes on being made.
    pollfd ready{fd, POLLOUT, 0};
    while (::poll(&ready, 1, 2000) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
    connected = error == 0 ? 0 : -1;
    errno = error;
  }
  require(connected == 0, "connect: " + base::errnoText(errno));
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  {
    std::lock_guard lock(watch->mutex);
    watch->peer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    watch->requests.clear();
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  Exchange result;
  const auto deadline = std::chrono::steady_clock::now() + kInputDeadline;
  std::size_t sent = 0;
  bool sending = true;
  const auto endSending = [&] {
    ::shutdown(fd, SHUT_WR);
    sending = false;
  };
  if (input.empty()) endSending();
  char buffer[65536];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    require(left.count() > 0, "the server did not end the connection within 2 s of the input",
            result.received);
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (sending && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // The server may close before it has read everything; its answer is still to be read.
      if (n < 0 && errno != EAGAIN && errno != EINTR) sending = false;
      if (sending && sent == input.size()) endSending();
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        result.received.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno == ECONNRESET) {
        result.reset = true;
        break;
      } else {
        require(errno == EAGAIN || errno == EINTR, "recv: " + base::errnoText(errno));
      }
    }
  }
  ::close(fd);
  return result;
}

// ---- reading the answers ----

bool isTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

struct AnswerHead {
  int status = 0;
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
  bool closes = false;  // "Connection: close"
  std::size_t bodyStart = 0;
};

// A problem at a position of the received bytes; the one furthest in is reported.
struct Problem {
  std::size_t at = 0;
  std::string what;
};

// A Location names where to go next: no control byte, blank or raw byte above 0x7F, and a path
// that cannot be read as another host ("//host", "/\host").
std::optional<std::string> locationProblem(std::string_view value) {
  for (const char c : value) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return "Location holds a control, blank or raw high byte";
  }
  if (value.starts_with("//") || value.starts_with("/\\")) return "Location names another host";
  return std::nullopt;
}

std::optional<AnswerHead> readHead(std::string_view in, std::size_t at, Problem& problem) {
  const std::size_t end = in.find("\r\n\r\n", at);
  if (end == std::string_view::npos) {
    problem = {at, "incomplete answer head"};
    return std::nullopt;
  }
  AnswerHead head;
  head.bodyStart = end + 4;
  std::string_view lines = in.substr(at, end + 2 - at);
  bool first = true;
  bool sawLength = false, sawCoding = false;
  while (!lines.empty()) {
    const std::size_t crlf = lines.find("\r\n");
    const std::string_view line = lines.substr(0, crlf);
    lines.remove_prefix(crlf + 2);
    const auto bad = [&](std::string what) {
      problem = {at, std::move(what) + ": \"" + escaped(line, 200) + "\""};
      return std::nullopt;
    };
    if (line.find_first_of("\r\n") != std::string_view::npos) return bad("bare CR or LF");
    if (first) {
      first = false;
      if (line.size() < 13 || !line.starts_with("HTTP/1.1 ") || line[12] != ' ') {
        return bad("malformed status line");
      }
      for (std::size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') return bad("malformed status code");
        head.status = head.status * 10 + (line[i] - '0');
      }
      if (head.status < 100) return bad("status code below 100");
      for (const char c : line.substr(13)) {
        if (c < 0x20 || c >= 0x7F) return bad("reason phrase with a control or raw high byte");
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return bad("header line without a name");
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      if (!isTokenChar(static_cast<unsigned char>(c))) return bad("header name not a token");
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    for (const char c : value) {
      const unsigned char b = static_cast<unsigned char>(c);
      if ((b < 0x20 && b != '\t') || b == 0x7F) return bad("control byte in a header value");
    }
    if (equalsIgnoreCase(name, "Content-Length")) {
      if (sawLength || value.empty() || value.find_first_not_of("0123456789") != value.npos ||
          value.size() > 18) {
        return bad("Content-Length repeated or not a number");
      }
      sawLength = true;
      head.contentLength = std::stoull(std::string(value));
    } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
      if (sawCoding || !equalsIgnoreCase(value, "chunked")) return bad("unexpected coding");
      sawCoding = true;
      head.chunked = true;
    } else if (equalsIgnoreCase(name, "Connection")) {
      if (value.find("close") != std::string_view::npos) head.closes = true;
    } else if (equalsIgnoreCase(name, "Location")) {
      if (auto why = locationProblem(value)) return bad(*why);
    }
  }
  if (sawLength && sawCoding) {
    problem = {at, "Content-Length beside Transfer-Encoding"};
    return std::nullopt;
  }
  return head;
}

// Reads the chunked body from `at`: hexadecimal sizes, no extensions or trailers (the server
// writes none).
std::optional<std::size_t> readChunked(std::string_view in, std::size_t at, std::string& body,
                                       Problem& problem) {
  while (true) {
    const std::size_t crlf = in.find("\r\n", at);
    if (crlf == std::string_view::npos || crlf == at || crlf - at > 16) {
      problem = {at, "missing or malformed chunk size"};
      return std::nullopt;
    }
    std::uint64_t size = 0;
    for (std::size_t i = at; i < crlf; ++i) {
      const int digit = hexDigitValue(in[i]);
      if (digit < 0) {
        problem = {at, "chunk size not hexadecimal"};
        return std::nullopt;
      }
      size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    at = crlf + 2;
    if (size == 0) {
      if (in.substr(at, 2) != "\r\n") {
        problem = {at, "last chunk not followed by an empty line"};
        return std::nullopt;
      }
      return at + 2;
    }
    if (in.size() - at < size + 2 || in.substr(at + size, 2) != "\r\n") {
      problem = {at, "chunk data shorter than its size or not ended by CRLF"};
      return std::nullopt;
    }
    body.append(in.substr(at, size));
    at += size + 2;
  }
}

void checkAnswers(const Exchange& got, const std::vector<SeenRequest>& requests,
                  std::string_view input) {
  const std::string_view in = got.received;
  // States (position, requests answered so far). An answer lines up with the next request the
  // handler saw, or is one the server gives itself (a refusal, OPTIONS *): only for the former
  // does a HEAD mean no body.
  std::set<std::pair<std::size_t, std::size_t>> visited;
  std::vector<std::pair<std::size_t, std::size_t>> pending{{0, 0}};
  Problem furthest;
  const auto note = [&](Problem problem) {
    if (problem.at >= furthest.at) furthest = std::move(problem);
  };
  while (!pending.empty()) {
    const auto [at, answered] = pending.back();
    pending.pop_back();
    if (at == in.size()) {
      if (answered == requests.size()) return;
      note({at, std::to_string(requests.size() - answered) + " of " +
                    std::to_string(requests.size()) + " handled requests got no answer"});
      continue;
    }
    Problem problem;
    const std::optional<AnswerHead> head = readHead(in, at, problem);
    if (!head) {
      note(std::move(problem));
      continue;
    }
    for (const bool lined : {true, false}) {
      if (lined && answered == requests.size()) continue;
      const SeenRequest* request = lined ? &requests[answered] : nullptr;
      const bool bodiless = head->status < 200 || head->status == 204 || head->status == 304 ||
                            (request != nullptr && request->head);
      std::string body;
      std::size_t end = head->bodyStart;
      bool closeDelimited = false;
      if (bodiless) {
        // Framing fields describe the body a GET would have had.
      } else if (head->chunked) {
        if (request != nullptr && request->http10) {
          note({at, "chunked answer to an HTTP/1.0 request"});
          continue;
        }
        const auto chunkedEnd = readChunked(in, head->bodyStart, body, problem);
        if (!chunkedEnd) {
          note(std::move(problem));
          continue;
        }
        end = *chunkedEnd;
      } else if (head->contentLength) {
        if (in.size() - head->bodyStart < *head->contentLength) {
          note({head->bodyStart,
                "body shorter than its Content-Length " + std::to_string(*head->contentLength)});
          continue;
        }
        end = head->bodyStart + *head->contentLength;
        body = in.substr(head->bodyStart, *head->contentLength);
      } else {
        closeDelimited = true;
        end = in.size();
        body = in.substr(head->bodyStart);
      }
      if ((head->closes || closeDelimited) && end != in.size()) {
        note({end, "bytes after an answer that ends the connection"});
        continue;
      }
      if (request != nullptr && request->expectedBody && !bodiless) {
        if (head->status != 200 || body != *request->expectedBody) {
          note({at, "wrong answer to a request whose answer is known: status " +
                        std::to_string(head->status) + ", body \"" + escaped(body, 200) + "\""});
          continue;
        }
      }
      const std::pair<std::size_t, std::size_t> next{end, answered + (lined ? 1 : 0)};
      if (visited.insert(next).second) pending.push_back(next);
    }
  }
  std::string seen;
  for (const SeenRequest& request : requests) {
    seen += request.head ? " HEAD" : " other";
    if (request.http10) seen += "/1.0";
  }
  fail("answers do not read as HTTP/1.1 answers to the requests handled (" + seen + " )" +
           (got.reset ? ", read ended in a reset" : "") + ": " + furthest.what + " at byte " +
           std::to_string(furthest.at) + "\n  input: \"" + escaped(input) + "\"\n  received",
       in);
}

}  // namespace
}  // namespace vostrend::testing

// LeakSanitizer scans thread stacks but not coroutine stacks: whatever a suspended connection
// (one lingering before its close, say) holds only from its stack would be reported as leaked.
extern "C" int __lsan_is_turned_off() { return 1; }

// The mode is read while the process initialises; this runs before the libraries' initialisers.
__attribute__((constructor(101))) static void selectReleaseMode() {
  ::setenv(vostrend::web::kModeVariable, "release", 1);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace vostrend;
  using namespace vostrend::testing;
  makeFixture();
  captureConsole();
  require(web::mode() == web::Mode::release, "the mode is not release");
  watch = new Watch();
  web::Engine* engine = web::createEngine().release();
  engine->get("/avatars/:id", {"getAvatar", ::getAvatar});
  engine->get("/check", {"check", ::check});
  startServer([engine](http::Request& request, http::Response& response) {
    record(request);
    engine->handle(request, response);
  });
  // The fixture must be what the handler sees, or the known answers would all be 404s.
  const Exchange probe =
      exchange("GET /avatars/a.jpg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  require(probe.received.starts_with("HTTP/1.1 200 ") &&
              probe.received.ends_with(avatarFiles().front().second),
          "the server does not serve the fixture", probe.received);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostrend::testing;
  // Lines written after an earlier input's connection ended are checked now.
  checkConsole();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Exchange got = exchange(input);
  std::vector<SeenRequest> requests;
  {
    std::lock_guard lock(watch->mutex);
    requests = std::move(watch->requests);
    watch->requests.clear();
    watch->peer.clear();
  }
  checkAnswers(got, requests, input);
  checkConsole();
  return 0;
}
