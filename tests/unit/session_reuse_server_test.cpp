// A worker serves all its connections with a few pooled sessions: nothing one connection left
// behind may reach the next.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "tests/support/eventually.hpp"
#include "tests/unit/http_test_server.hpp"

namespace vostrend::testing {
namespace {

void echoPath(http::Request& request, http::Response& response) {
  std::string text = request.method + " " + request.path;
  for (const http::Header& header : request.headers) text += " " + header.name;
  EXPECT_FALSE(response.write(text).failed());
}

TEST(SessionReuseServer, WhatAClosedConnectionLeftUnreadNeverReachesTheNext) {
  // One worker serves every connection, so that each reuses the same session.
  TestServer server(echoPath, true);
  struct Case {
    const char* name;
    std::string request;  // ends its connection with unread bytes behind it
  } cases[] = {
      {"bytes after a closing request",
       "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /stale HTTP/1.1\r\nX-Stale:"},
      {"a body too long to drain",
       "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" + std::string(70000, 's')},
      {"a malformed head", "GET /a HTTP/1.1\r\nHost: x\r\nBad Field\r\n\r\nGET /stale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TcpClient first = server.connect();
      first.send(c.request);
      EXPECT_TRUE(first.waitClosed(3000));
      // The server lingers over unread input before it closes and its session is free again;
      // once it has closed, a byte sent to it is answered with a reset.
      EXPECT_TRUE(eventually([&] { return ::send(first.fd(), "x", 1, MSG_NOSIGNAL) < 0; }, 3000));
    }
    TcpClient next = server.connect();
    next.send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = next.readResponse();
    const std::size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(body + 4), "GET /b Host");
  }
}

}  // namespace
}  // namespace vostrend::testing
