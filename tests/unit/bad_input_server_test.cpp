// Malformed and hostile input: refused with 400 (or 431) and a close, never a crash, a stall of
// other connections or a leaked descriptor.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "tests/support/console_capture.hpp"
#include "tests/unit/http_test_server.hpp"

namespace vostrend::testing {
namespace {

// The server's own answer to a request it cannot read; no Date or length, the close ends it.
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";

void answerOk(http::Request&, http::Response& response) {
  EXPECT_FALSE(response.write("ok").failed());
}

TEST(BadInputServer, UnreadableOrAmbiguousRequestsGet400AndAClose) {
  // Atomic because the handler runs on the server's side while the test thread waits for the
  // answer.
  std::atomic<int> calls{0};
  TestServer server([&](http::Request& request, http::Response& response) {
    ++calls;
    answerOk(request, response);
  });
  // The rows cover the request line, the Host field and the body framing. Framing conflicts matter
  // because the two readings disagree on where the request ends: with lengths 3 and 4 and the body
  // "abcd", the shorter reading would leave "d" as the start of another request.
  const struct {
    const char* name;
    std::string request;
    std::string later = "";  // sent in a segment of its own after the first part arrived
  } cases[] = {
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"cut escape", "GET /a%2 HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"garbage", std::string("\x01\x02\xff nonsense\r\n\r\n")},
      {"no version", "GET /\r\n\r\n"},
      {"bad version", "GET / HTTP/3.0\r\nHost: x\r\n\r\n"},
      {"relative target", "GET foo HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"no host on 1.1", "GET / HTTP/1.1\r\n\r\n"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
      {"two hosts on 1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n"},
      {"conflicting lengths",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
      {"conflicting length list", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 4\r\n\r\nabcd"},
      {"length then chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n"},
      {"gzip then length",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc"},
      {"coding not ending in chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"},
      {"chunked twice",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n"},
      {"empty coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n\r\n"},
      {"chunked on 1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"bad chunk size",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
      {"bad chunk size after the head",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "zz\r\nabc\r\n0\r\n\r\n"},
      {"space in name", "GET / HTTP/1.1\r\nHost: x\r\nBad Name: y\r\n\r\n"},
      {"blank in host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n"},
      {"slash in host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n"},
      {"high bytes in host", "GET / HTTP/1.1\r\nHost: \xff\xfe\r\n\r\n"},
      {"bad target host", "GET http://a<b/ HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpClient client = server.connect();
    client.send(c.request);
    if (!c.later.empty()) {
      // The pause lets the head arrive alone, so the bad chunk size turns up in a later read than
      // the head.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      client.send(c.later);
    }
    // readAll collects everything up to the close, so this also fails if leftover bytes were
    // answered as a second request.
    EXPECT_EQ(client.readAll(), kBadRequest);
    // readAll returns on a timeout too; this proves that the connection really ended.
    EXPECT_TRUE(client.waitClosed(2000));
  }
  // Each request must be refused before the handler sees it.
  EXPECT_EQ(calls, 0);
}

// The same length given twice leaves no doubt about where the body ends, unlike the differing
// lengths refused above.
TEST(BadInputServer, RepeatedEqualLengthsAreAccepted) {
  TestServer server(answerOk);
  TcpClient client = server.connect();
  client.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(maskDate(client.readResponse()),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2\r\n\r\nok");
}

TEST(BadInputServer, HeadOverTheLimitGets431AndHugeHeadsWithinItAreServed) {
  TestServer server(answerOk);
  // This is 1048576 + 4096 = 1052672 bytes. The first request exceeds it with the X-Big value
  // alone taking that much, before the rest of its head is counted.
  const std::size_t limit = (1u << 20) + 4096;
  {
    TcpClient client = server.connect();
    client.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(limit, 'a') + "\r\n\r\n");
    EXPECT_EQ(client.readAll(),
              "HTTP/1.1 431 Request Header Fields Too Large\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
              "431 Request Header Fields Too Large");
    EXPECT_TRUE(client.waitClosed(2000));
  }
  std::string many = "GET / HTTP/1.1\r\nHost: x\r\n";
  while (many.size() < limit - 100) many += "X-H: v\r\n";
  many += "\r\n";
  TcpClient client = server.connect();
  client.send(many);
  EXPECT_EQ(maskDate(client.readResponse()),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2\r\n\r\nok");
}

TEST(BadInputServer, HostileClientsLeaveNoDescriptorsAndDoNotStallOthers) {
  TestServer server([&](http::Request& request, http::Response& response) {
    if (request.path == "/stream") {
      // Keeps writing until the vanished client makes the writes fail.
      const std::string chunk(32 * 1024, 's');
      for (int i = 0; i < 10000; ++i) {
        if (response.write(chunk).failed()) return;
      }
      return;
    }
    answerOk(request, response);
  });
  {
    // The first answer settles what the server keeps for its whole life.
    TcpClient warm = server.connect();
    warm.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    warm.readResponse();
  }
  const int baseline = openDescriptorCount();

  std::mt19937 random(12345);
  std::vector<TcpClient> idle;
  for (int i = 0; i < 30; ++i) {
    std::string bytes(1 + random() % 3000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    TcpClient client = server.connect();
    client.send(bytes);
    if (i % 3 == 0) {
      client.closeNow();  // gone before any answer
    } else if (i % 3 == 1) {
      client.readAll(1000);  // whatever the server makes of it, it ends the connection
    } else {
      idle.push_back(std::move(client));
    }
  }
  // Half a head, then silence: kept open for ever, by design, without blocking anyone.
  TcpClient half = server.connect();
  half.send("GET / HTTP/1.1\r\nHost: x\r\nX-Partial: ");
  {
    TcpClient truncated = server.connect();
    truncated.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly part");
    truncated.resetNow();  // vanishes mid-request
  }
  {
    TcpClient reader = server.connect();
    reader.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    reader.readResponseHead();
    reader.resetNow();  // vanishes mid-answer
  }
  TcpClient other = server.connect();
  other.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(maskDate(other.readResponse()),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2\r\n\r\nok");
  other.closeNow();
  half.closeNow();
  idle.clear();
  // Closes after a refused request wait half a second for the client.
  EXPECT_TRUE(eventually([&] { return openDescriptorCount() <= baseline; }, 5000))
      << openDescriptorCount() << " open, " << baseline << " before";
}

TEST(BadInputServer, AClientThatKeepsItsSocketFullDoesNotHoldUpTheOthers) {
  constexpr int kPipelined = 2000;
  std::atomic<int> floodServed{0};
  std::atomic<int> servedBeforeOther{-1};
  // One worker, so that both connections share its thread.
  TestServer server(
      [&](http::Request& request, http::Response& response) {
        if (request.path == "/other") {
          servedBeforeOther = floodServed.load();
        } else {
          ++floodServed;
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        answerOk(request, response);
      },
      true);
  TcpClient flood = server.connect();
  std::string pipeline;
  for (int i = 0; i < kPipelined; ++i) pipeline += "GET /f HTTP/1.1\r\nHost: x\r\n\r\n";
  // Answers are read as they come, so the flood's answers never wait for room.
  std::thread reader([&] {
    for (int i = 0; i < kPipelined; ++i) {
      if (flood.readResponse(5000).empty()) break;
    }
  });
  flood.send(pipeline);
  ASSERT_TRUE(eventually([&] { return floodServed > 0; }, 2000));
  TcpClient other = server.connect();
  other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(maskDate(other.readResponse()),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2\r\n\r\nok");
  reader.join();
  EXPECT_EQ(floodServed, kPipelined);
  // The other connection was served while the flood's requests were still being served.
  EXPECT_GE(servedBeforeOther, 0);
  EXPECT_LT(servedBeforeOther, kPipelined);
}

TEST(BadInputServer, ALongAnswerToAFastReaderDoesNotHoldUpTheOthers) {
  constexpr std::size_t kPiece = 16 * 1024;
  constexpr std::size_t kTotal = 4 * 1024 * 1024;
  std::atomic<std::size_t> streamed{0};
  std::atomic<long long> streamedBeforeOther{-1};
  TestServer server(
      [&](http::Request& request, http::Response& response) {
        if (request.path == "/other") {
          streamedBeforeOther = static_cast<long long>(streamed.load());
          answerOk(request, response);
          return;
        }
        // Slower than the reader takes it, so that no send ever finds the socket full.
        const std::string piece(kPiece, 's');
        while (streamed < kTotal) {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          if (response.write(piece).failed()) return;
          streamed += kPiece;
        }
      },
      true);
  TcpClient reader = server.connect();
  reader.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  std::thread drain([&] { (void)reader.readResponse(10000); });
  ASSERT_TRUE(eventually([&] { return streamed > 0; }, 2000));
  TcpClient other = server.connect();
  other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(maskDate(other.readResponse()),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2\r\n\r\nok");
  drain.join();
  EXPECT_EQ(streamed, kTotal);
  // Served while the long answer was still going out.
  EXPECT_GE(streamedBeforeOther, 0);
  EXPECT_LT(streamedBeforeOther, static_cast<long long>(kTotal));
}

TEST(BadInputServer, UrgentDataInARequestDoesNotHideTheRestOfIt) {
  TestServer server(answerOk);
  TcpClient client = server.connect();
  // The request's end comes in one segment with an urgent byte in its middle: a read stops short
  // at the urgent mark, with the rest queued behind it and no further news of it to come.
  const int fd = client.fd();
  const int on = 1, off = 0;
  client.send("GET / HTTP/1.1\r\n");
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  client.send("Ho");
  ASSERT_EQ(::send(fd, "!", 1, MSG_OOB | MSG_NOSIGNAL), 1);
  client.send("st: x\r\n\r\n");
  ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
  EXPECT_EQ(maskDate(client.readResponse(3000)),
            "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2\r\n\r\nok");
}

TEST(BadInputServer, StopEndsServeWithIdleAndBusyConnectionsOpen) {
  std::atomic<bool> streaming{false};
  std::atomic<bool> streamFailed{false};
  auto server = std::make_unique<TestServer>([&](http::Request& request, http::Response& response) {
    if (request.path == "/stream") {
      // Far more than the socket buffers hold: the answer waits for a reader that never reads.
      streaming = true;
      const std::string chunk(32 * 1024, 's');
      for (int i = 0; i < 10000; ++i) {
        if (response.write(chunk).failed()) break;
      }
      streamFailed = true;
      return;
    }
    answerOk(request, response);
  });
  TcpClient idle = server->connect();
  TcpClient half = server->connect();
  TcpClient stalled = server->connect();
  half.send("GET / HTTP/1.1\r\n");
  stalled.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  idle.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  idle.readResponse();
  ASSERT_TRUE(eventually([&] { return streaming.load(); }, 2000));
  server->stop();
  EXPECT_EQ(server->result(), "http: Server closed");
  EXPECT_TRUE(idle.waitClosed(2000));
  EXPECT_TRUE(half.waitClosed(2000));
  EXPECT_TRUE(stalled.waitClosed(5000));
  // The answer that was waiting for room learnt of the end: its write failed and it returned.
  EXPECT_TRUE(streamFailed);
}

}  // namespace
}  // namespace vostrend::testing

namespace vostrend::testing {
namespace {

TEST(BadInputServer, AnExceptionFromTheHandlerIsLoggedAndOnlyEndsItsConnection) {
  TestServer server([](http::Request& request, http::Response& response) {
    if (request.path == "/throw") throw std::runtime_error("boom");
    answerOk(request, response);
  });
  ConsoleCapture capture(STDERR_FILENO);
  TcpClient client = server.connect();
  client.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.readAll(), "");
  EXPECT_TRUE(client.waitClosed(2000));
  TcpClient other = server.connect();
  other.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(other.readResponse().find("\r\n\r\nok"), std::string::npos);
  const std::string text = capture.finish();
  EXPECT_EQ(text.substr(20),
            "http: panic serving 127.0.0.1:" + std::to_string(localPort(client)) + ": boom\n");
}

}  // namespace
}  // namespace vostrend::testing
