/*
 * Checks the liveness route by comparing whole responses, date masked, with one fixed answer. It
 * covers variations of the request, reuse of a connection after a failed avatar request, and many
 * clients at once.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/service_fixture.hpp"

namespace vostrend::testing {
namespace {

const char kCheckAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nDate: <date>\r\n"
    "Content-Length: 35\r\n\r\n{\"detail\":\"I'm alright, thank you\"}";

TEST(CheckTest, AnswersTheDetailBodyExactly) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  EXPECT_EQ(maskDate(s.get("/check")), kCheckAnswer);
  // "%65" is an escaped "e", so the path is decoded before matching, and the query string plays no
  // part in choosing the route.
  EXPECT_EQ(maskDate(s.get("/ch%65ck?x=1")), kCheckAnswer);
  // A body sent with a GET must not change the answer.
  EXPECT_EQ(maskDate(s.exchange("GET /check HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                "X-Any: thing\r\n\r\nhello")),
            kCheckAnswer);
  // After an avatar request on the same connection, /check still runs its own chain.
  TcpClient c = s.connect();
  c.send("GET /avatars/nothing HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(c.readResponse().find("404 Not Found"), std::string::npos);
  c.send("GET /check HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(maskDate(c.readResponse()), kCheckAnswer);
}

TEST(CheckTest, ManyConcurrentClientsGetTheSameAnswer) {
  RunningService s("release");
  ASSERT_TRUE(s.accepting);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&] {
      TcpClient c = s.connect();
      // Each client keeps one connection for its 50 requests, which makes 1600 answers in total.
      for (int i = 0; i < 50; ++i) {
        c.send("GET /check HTTP/1.1\r\nHost: x\r\n\r\n");
        if (maskDate(c.readResponse()) != kCheckAnswer) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vostrend::testing
