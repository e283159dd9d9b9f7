#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/service_fixture.hpp"

namespace vostrend::testing {
namespace {

// A fixed seed gives the same bytes on each run, since the standard defines the generator's
// sequence. The content is arbitrary binary, so NULs and line breaks can occur in it.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class AvatarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test talks to a service
    // that did not come up.
    ASSERT_TRUE(s.accepting);
    ::mkdir(s.dir.file("avatars").c_str(), 0755);
  }
  void put(const std::string& name, const std::string& content) {
    writeFile(s.dir.file("avatars/" + name), content);
  }
  RunningService s{"release"};
};

TEST_F(AvatarTest, SmallFilesCarryTheirLength) {
  // 2048 is the upper edge here: one byte more switches to chunked framing, as the next test
  // shows.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2048}}) {
    SCOPED_TRACE(size);
    const std::string content = randomBytes(size, 7);
    put("f.jpg", content);
    EXPECT_EQ(maskDate(s.get("/avatars/f.jpg")),
              "HTTP/1.1 200 OK\r\nContent-Type: image/jpg\r\nDate: <date>\r\nContent-Length: " +
                  std::to_string(size) + "\r\n\r\n" + content);
  }
}

TEST_F(AvatarTest, LargerFilesGoOutAsOneChunkOrUnframedOnHttp10) {
  // 2049 is 801 in hexadecimal, which is the chunk-size line expected below.
  const std::string content = randomBytes(2049, 9);
  put("big.jpg", content);
  EXPECT_EQ(maskDate(s.get("/avatars/big.jpg")),
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpg\r\nDate: <date>\r\n"
            "Transfer-Encoding: chunked\r\n\r\n801\r\n" +
                content + "\r\n0\r\n\r\n");
  // HTTP/1.0 has no chunked coding, so the end of the body is marked by closing the connection;
  // hence the check that it does close.
  TcpClient c = s.connect();
  c.send("GET /avatars/big.jpg HTTP/1.0\r\n\r\n");
  EXPECT_EQ(maskDate(c.readAll()),
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpg\r\nDate: <date>\r\n\r\n" + content);
  EXPECT_TRUE(c.waitClosed(2000));
}

TEST_F(AvatarTest, MissingFileGivesTheNotFoundDetail) {
  // These fail in different ways: the first name does not exist, the decoded NUL is refused before
  // open() is called, and three dots are an ordinary file name rather than a parent directory.
  for (const char* target : {"/avatars/nothing.jpg", "/avatars/a%00b", "/avatars/%2E%2E%2E"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(maskDate(s.get(target)),
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\n"
              "Date: <date>\r\nContent-Length: 27\r\n\r\n{\"detail\":\"File not found\"}");
  }
  // The NUL must not cut the name short: "a" exists, "a\0b" does not.
  put("a", "x");
  EXPECT_NE(s.get("/avatars/a%00b").find("404 Not Found"), std::string::npos);
  // The open failure is neither logged nor attached.
  ASSERT_TRUE(s.service->waitForStdout("\"/avatars/a\\x00b\"\n"));
  // This comes after the wait for the request's log line, because a missing error text would prove
  // nothing before that line has arrived.
  EXPECT_EQ(s.service->stdoutText().find("Error #"), std::string::npos);
  EXPECT_EQ(s.service->stderrText(), "");
}

TEST_F(AvatarTest, EveryByteOfAnIdentifierStaysInside) {
  put("present", "inside");
  // Zero is left out because the NUL has its own test, and the slash because it separates segments
  // instead of belonging to an identifier.
  for (int b = 1; b < 256; ++b) {
    if (b == '/') continue;
    char esc[4];
    std::snprintf(esc, sizeof esc, "%%%02X", b);
    for (const std::string& id :
         {std::string(esc), "a" + std::string(esc) + "b", std::string(esc) + esc}) {
      SCOPED_TRACE(id);
      std::string answer = s.get("/avatars/" + id);
      // Only these two identifiers name existing directories: "avatars/." cleans to "avatars" and
      // "avatars/.." to ".". In "a%2Eb" the dot is just part of a name, so it is not found like
      // the rest.
      const bool dots = id == "%2E" || id == "%2E%2E";
      if (dots) {
        // Which of the two it is depends on the size the filesystem reports for the directory; the
        // directory test below tells them apart.
        EXPECT_TRUE(answer.rfind("HTTP/1.1 500 ", 0) == 0 || answer.rfind("HTTP/1.1 200 ", 0) == 0)
            << answer;
      } else {
        EXPECT_EQ(bodyOf(answer), "{\"detail\":\"File not found\"}");
      }
    }
  }
  EXPECT_TRUE(s.service->running());
}

TEST_F(AvatarTest, DirectoriesGiveTheBare500OrAnEmpty200) {
  ::mkdir(s.dir.file("avatars/sub").c_str(), 0755);
  struct stat st;
  for (const char* target : {"/avatars/.", "/avatars/%2e%2e", "/avatars/sub"}) {
    SCOPED_TRACE(target);
    std::string answer = maskDate(s.get(target));
    // The path as the handler logs it after cleaning, relative to the service's working directory;
    // "%2e%2e" is decoded first and so becomes ".".
    std::string path = std::string(target) == "/avatars/."     ? "avatars"
                       : std::string(target) == "/avatars/sub" ? "avatars/sub"
                                                               : ".";
    ASSERT_EQ(::stat(s.dir.file(path).c_str(), &st), 0);
    // The handler reads only when the reported size is above zero. Reading a directory then fails
    // with "is a directory", while a size of 0 skips the read and gives an empty 200, so the
    // expectation follows what stat() says about the same path.
    if (st.st_size > 0) {
      EXPECT_EQ(answer,
                "HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
      EXPECT_TRUE(s.service->waitForStdout("Error #01: read " + path + ": is a directory\n"));
    } else {
      EXPECT_EQ(answer,
                "HTTP/1.1 200 OK\r\nContent-Type: image/jpg\r\nDate: <date>\r\n"
                "Content-Length: 0\r\n\r\n");
    }
  }
}

TEST_F(AvatarTest, TheIdentifierIsTheDecodedSegment) {
  // Both files exist so that a mix-up shows: if "+" were decoded as a space, the second request
  // would return "spaced".
  put("a b", "spaced");
  put("a+b", "plus");
  EXPECT_EQ(bodyOf(s.get("/avatars/a%20b")), "spaced");
  EXPECT_EQ(bodyOf(s.get("/avatars/a+b")), "plus");
  // An escaped slash separates segments before matching: no route at all.
  EXPECT_EQ(bodyOf(s.get("/avatars/a%2Fb")), "404 page not found");
}

TEST_F(AvatarTest, SymlinksAreFollowedAndDanglingOnesNotFound) {
  TempDir outside;
  writeFile(outside.file("target"), "outside content");
  // The avatar is opened without O_NOFOLLOW, so a link may lead out of the directory. This differs
  // from a traversal in the request, because the link has to be placed on disk first.
  ASSERT_EQ(::symlink(outside.file("target").c_str(), s.dir.file("avatars/link").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/x", s.dir.file("avatars/dangling").c_str()), 0);
  EXPECT_EQ(bodyOf(s.get("/avatars/link")), "outside content");
  EXPECT_NE(s.get("/avatars/dangling").find("404 Not Found"), std::string::npos);
}

TEST_F(AvatarTest, AFifoIsAnsweredAtOnce) {
  // The FIFO has no writer, so a blocking open for reading would hang the request. With O_NONBLOCK
  // the open succeeds at once, and the reported size of 0 means no read is attempted.
  ASSERT_EQ(::mkfifo(s.dir.file("avatars/fifo").c_str(), 0644), 0);
  EXPECT_EQ(maskDate(s.get("/avatars/fifo")),
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpg\r\nDate: <date>\r\nContent-Length: "
            "0\r\n\r\n");
}

TEST_F(AvatarTest, NothingOutsideTheDirectoryIsServed) {
  writeFile(s.dir.file("secret"), "secret");
  // The list mixes plain, encoded and half-encoded dots and slashes with backslashes, semicolons
  // and double encoding. "%252e" decodes once to the literal text "%2e", which must not be decoded
  // a second time.
  const std::string traversals[] = {
      "/avatars/../secret",
      "/avatars/..%2fsecret",
      "/avatars/%2e%2e%2fsecret",
      "/avatars/%2E%2E/secret",
      "/avatars/..%5csecret",
      "/avatars/....//secret",
      "/avatars/%252e%252e%252fsecret",
      "/avatars/..;/secret",
      "/avatars/.%2e/secret",
  };
  for (const auto& t : traversals) {
    SCOPED_TRACE(t);
    std::string answer = s.get(t);
    // The search starts at the blank line that ends the headers, so it is the body that must not
    // contain the file's content.
    EXPECT_EQ(answer.find("secret", answer.find("\r\n\r\n")), std::string::npos) << answer;
  }
  // A name of 100000 bytes is beyond the system's path limit, so open() fails and the answer is
  // the same 404 as for a missing file.
  EXPECT_NE(s.get("/avatars/" + std::string(100000, 'a')).find("404 Not Found"), std::string::npos);
  EXPECT_TRUE(s.service->running());
}

TEST(AvatarDirectoryTest, MissingDirectoryIsCreatedWithTheUmaskApplied) {
  for (mode_t mask : {mode_t{0}, mode_t{002}, mode_t{027}}) {
    SCOPED_TRACE(mask);
    RunningService s("release", {.umask = mask});
    ASSERT_TRUE(s.accepting);
    // The directory is created by the handler, not at startup, so a request is needed before its
    // mode can be checked.
    EXPECT_NE(s.get("/avatars/x").find("404 Not Found"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(s.dir.file("avatars").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The service asks for 0777 and the kernel removes the umask bits: 002 leaves 0775 and 027
    // leaves 0750.
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
    EXPECT_EQ(s.service->stderrText(), "");
  }
}

TEST(AvatarDirectoryTest, DanglingDirectoryLinkLogsEachRequest) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  // stat() follows the link and reports that nothing is there, so the handler tries mkdir(), which
  // fails because the link itself already occupies the name. Nothing changes on disk, so the next
  // request repeats both steps and logs again.
  ASSERT_EQ(::symlink("/nonexistent/avatars", s.dir.file("avatars").c_str()), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(s.get("/avatars/x").find("404 Not Found"), std::string::npos);
  }
  std::string err = s.service->stderrText();
  std::size_t first = err.find(" mkdir avatars: file exists\n");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find(" mkdir avatars: file exists\n", first + 1), std::string::npos);
  // Only the length of the sample line matters, its date being a placeholder; the total shows that
  // stderr holds these two lines and nothing else.
  EXPECT_EQ(err.size(), 2 * std::string("2026/01/01 00:00:00 mkdir avatars: file exists\n").size());
}

TEST(AvatarDirectoryTest, AFileNamedAvatarsIsServedForTheDot) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  // stat() succeeds on a plain file, so no mkdir() is tried. The dot cleans to "avatars", the file
  // itself, while "avatars/x" cannot be opened because its parent is not a directory.
  writeFile(s.dir.file("avatars"), "plain file");
  EXPECT_EQ(bodyOf(s.get("/avatars/.")), "plain file");
  EXPECT_NE(s.get("/avatars/x").find("404 Not Found"), std::string::npos);
}

TEST(AvatarLargeTest, AFileOverOneGibibyteIsAnsweredWhole) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  ::mkdir(s.dir.file("avatars").c_str(), 0755);
  // Sparse: a few marked bytes in a hole of zeros.
  const off_t size = (off_t{1} << 30) + 12345;
  int fd = ::open(s.dir.file("avatars/huge").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Sets the size without writing the data, so the file takes up hardly any disk space; the gaps
  // read back as zeros.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
  ASSERT_EQ(::pwrite(fd, "mid!", 4, size / 2), 4);
  ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
  ::close(fd);

  TcpClient c = s.connect();
  // Over HTTP/1.0 the body comes without chunk framing, so each byte after the headers counts as
  // file content and its offset can be taken directly.
  c.send("GET /avatars/huge HTTP/1.0\r\n\r\n");
  // Count and spot-check as the bytes arrive rather than holding a second copy of 1 GiB.
  std::size_t total = 0;
  std::string marks;  // "offset:byte" of every non-zero byte, in order
  std::string head;
  bool inBody = false;
  readStream(
      c,
      [&](std::string_view chunk) {
        if (!inBody) {
          head.append(chunk);
          auto end = head.find("\r\n\r\n");
          if (end == std::string::npos) return;
          inBody = true;
          // The blank line may arrive split over several reads, so headers are gathered in head
          // first. The rest of that buffer is the start of the body, and the view stays valid
          // because head is not appended to again.
          chunk = std::string_view(head).substr(end + 4);
        }
        for (std::size_t i = 0; i < chunk.size(); ++i) {
          // The length cap keeps marks small if the body is wrong and full of non-zero bytes.
          if (chunk[i] != 0 && marks.size() < 1000) {
            marks += std::to_string(total + i) + ":" + chunk[i] + " ";
          }
        }
        total += chunk.size();
      },
      120000);
  EXPECT_EQ(total, static_cast<std::size_t>(size));
  std::string expected;
  for (auto [at, text] :
       {std::pair<off_t, const char*>{0, "head"}, {size / 2, "mid!"}, {size - 4, "tail"}}) {
    // Builds the same "offset:byte" text from the written marks, beginning "0:h 1:e 2:a 3:d "; a
    // shifted, lost or repeated block would move the offsets of the later marks.
    for (int i = 0; i < 4; ++i) expected += std::to_string(at + i) + ":" + text[i] + " ";
  }
  EXPECT_EQ(marks, expected);
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(AvatarConcurrencyTest, ParallelClientsGetCorrectBodiesAndNoDescriptorLeaks) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  ::mkdir(s.dir.file("avatars").c_str(), 0755);
  const std::size_t sizes[] = {0, 100, 2048, 2049, 70000, 300000};
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    contents.push_back(randomBytes(sizes[i], static_cast<unsigned>(i)));
    writeFile(s.dir.file("avatars/f" + std::to_string(i)), contents.back());
  }
  ASSERT_NE(s.get("/check").find("200 OK"), std::string::npos);
  const int baseline = s.idleFdCount();
  ASSERT_GE(baseline, 0) << "the descriptor count did not settle";
  std::atomic<int> bad{0}, done{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 64; ++t) {
    clients.emplace_back([&, t] {
      TcpClient c = s.connect();
      for (int i = 0; i < 15; ++i) {
        std::size_t k = static_cast<std::size_t>(t + i) % std::size(sizes);
        c.send("GET /avatars/f" + std::to_string(k) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string answer = c.readResponse();
        if (decodeBody(answer) != contents[k]) ++bad;
        ++done;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(done.load(), 64 * 15);
  // The clients are gone; the service closes their sockets as it sees them go.
  EXPECT_TRUE(eventually([&] { return s.service->openFdCount() == baseline; }))
      << s.service->openFdCount() << " open, " << baseline << " before";
}

}  // namespace
}  // namespace vostrend::testing
