#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/service_fixture.hpp"

namespace vostrend::testing {
namespace {

// A file on tmpfs whose reported size is above 2^48 bytes (ext4 cannot hold one).
class HugeSparseFile {
 public:
  // The default is one byte above the handler's limit of 2^48. The size is only set, so no memory
  // is filled with data.
  explicit HugeSparseFile(off_t size = (off_t{1} << 48) + 1) {
    char tmpl[] = "/dev/shm/vostrend-huge.XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) return;
    // Set as soon as the file exists, so the destructor removes it even when the resize fails and
    // ok stays false.
    path = tmpl;
    ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
  }
  ~HugeSparseFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  std::string path;
  bool ok = false;
};

// Function names of the listing's frames, in order.
std::vector<std::string> frameNames(const std::string& listing) {
  std::vector<std::string> names;
  // Captures the function name from a tab-indented line, up to the first colon followed by a
  // space. Double colons are accepted inside the name, so "\tA::b: code" yields "A::b".
  static const std::regex second(R"(\n\t([^:\n]+(?:::[^:\n]+)*): )");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), second);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1].str());
  }
  return names;
}

// Looks for the wanted names as a subsequence: other frames may lie between them, and one frame
// satisfies at most one entry. "Context::proceed" listed three times therefore needs three
// separate frames.
bool containsInOrder(const std::vector<std::string>& names, const std::vector<std::string>& want) {
  std::size_t at = 0;
  for (const auto& n : names) {
    if (at < want.size() && n.find(want[at]) != std::string::npos) ++at;
  }
  return at == want.size();
}

TEST(PanicTest, OversizedAvatarIsAnswered500AndReported) {
  HugeSparseFile huge;
  if (!huge.ok) GTEST_SKIP() << "no tmpfs at /dev/shm for a sparse file above 2^48 bytes";
  for (const char* mode : {"debug", "release"}) {
    SCOPED_TRACE(mode);
    RunningService s(mode);
    ASSERT_TRUE(s.accepting);
    ::mkdir(s.dir.file("avatars").c_str(), 0755);
    ASSERT_EQ(::symlink(huge.path.c_str(), s.dir.file("avatars/huge").c_str()), 0);
    ASSERT_NE(s.get("/check").find("200 OK"), std::string::npos);
    const int fds = s.idleFdCount();
    ASSERT_GE(fds, 0) << "the descriptor count did not settle";

    TcpClient c = s.connect();
    // Credentials in any capitalisation are masked in the dump, each value on its own line.
    c.send(
        "GET /avatars/huge HTTP/1.1\r\nHost: localhost\r\nUser-Agent: t\r\n"
        "aUtHoRiZaTiOn: Basic c2VjcmV0\r\ncookie: s=1\r\nX-Authorization: visible\r\n"
        "authorization: Bearer two\r\n\r\n");
    EXPECT_EQ(maskDate(c.readResponse()),
              "HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
    c.send("GET /check HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_NE(c.readResponse().find("{\"detail\":\"I'm alright, thank you\"}"), std::string::npos);
    EXPECT_EQ(s.service->openFdCount(), fds + 1);  // the client's connection, no avatar file

    ASSERT_TRUE(s.service->waitForStderr("\x1b[0m\n"));
    std::string err = s.service->stderrText();
    static const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    static const std::regex label(R"(\d{4}/\d\d/\d\d - \d\d:\d\d:\d\d)");
    err = std::regex_replace(err, stamp, "<stamp> ", std::regex_constants::format_first_only);
    err = std::regex_replace(err, label, "<label>", std::regex_constants::format_first_only);
    std::string head = "\n\n\x1b[31m<stamp> [Recovery] <label> panic recovered:\n";
    if (std::string(mode) == "debug") {
      head +=
          "GET /avatars/huge HTTP/1.1\r\nHost: localhost\r\nAuthorization: *\r\n"
          "Authorization: *\r\nCookie: *\r\nUser-Agent: t\r\nX-Authorization: visible\r\n"
          "\r\n\n";
    }
    head += "buffer length out of range: 281474976710657\n";
    ASSERT_EQ(err.substr(0, head.size()), head);
    std::string listing = err.substr(head.size());
    ASSERT_GE(listing.size(), 5u);
    EXPECT_EQ(listing.substr(listing.size() - 5), "\x1b[0m\n");
    // Every frame's first line has the form "path:line (0xaddr)".
    static const std::regex firstLine(R"(^[^\t\n][^\n]*:\d+ \(0x[0-9a-f]+\)$)");
    std::istringstream in(listing.substr(0, listing.size() - 5));
    std::string line;
    int frames = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '\t') continue;
      EXPECT_TRUE(std::regex_match(line, firstLine)) << line;
      ++frames;
    }
    EXPECT_GE(frames, 8);
    EXPECT_NE(listing.substr(0, listing.find('\n')).find("/service/vostrend_api.cpp:"),
              std::string::npos)
        << listing.substr(0, 200);
    std::vector<std::string> names = frameNames(listing);
    ASSERT_FALSE(names.empty()) << "source files should be readable on the build machine";
    EXPECT_TRUE(containsInOrder(
        names, {"checkBufferLength", "allocateBuffer", "getAvatar", "Context::proceed", "guard",
                "Context::proceed", "makeRequestLogger", "Context::proceed", "Engine::handle",
                "Session::answer", "Session::serve"}))
        << listing;
    EXPECT_EQ(names.front(), "checkBufferLength") << listing;

    // The request log line comes after the report, with 500 and no error line.
    ASSERT_TRUE(s.service->waitForStdout("\"/check\"\n"));
    std::string out = s.service->stdoutText();
    std::size_t line500 = out.find("| 500 |");
    ASSERT_NE(line500, std::string::npos);
    std::size_t eol = out.find('\n', line500);
    EXPECT_EQ(out.substr(eol + 1).rfind("[VOSTREND] ", 0), 0u);
  }
}

TEST(PanicTest, ExactlyTheLimitIsNoPanicButMemoryThatCannotBeHad) {
  // The length check rejects only sizes above 2^48, so this one gets through. The allocation of
  // 256 TiB then returns null, and the handler attaches an error, which goes to stdout with the
  // request log, while stderr stays empty because nothing panicked.
  HugeSparseFile exact(off_t{1} << 48);
  if (!exact.ok) GTEST_SKIP() << "no tmpfs at /dev/shm for a sparse file of 2^48 bytes";
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  ::mkdir(s.dir.file("avatars").c_str(), 0755);
  ASSERT_EQ(::symlink(exact.path.c_str(), s.dir.file("avatars/exact").c_str()), 0);
  EXPECT_EQ(maskDate(s.get("/avatars/exact")),
            "HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(s.service->waitForStdout("Error #01: read avatars/exact: cannot allocate memory\n"));
  EXPECT_EQ(s.service->stderrText(), "");
  EXPECT_NE(s.get("/check").find("200 OK"), std::string::npos);
}

}  // namespace
}  // namespace vostrend::testing
