/*
 * Checks the path from a listen address given as text to an open listening socket, first in its
 * parts and then as a whole. Splitting, port lookup and the backlog number are tested as functions
 * on text. The later tests open real sockets through OpenedListener, ask the kernel with boundName
 * what was bound, and use connects to see who can reach it. They bind port 0 or a port just handed
 * out by the kernel, and two probes adapt the expectations to machines without IPv6 or without
 * dual-stack sockets.
 */
#include "http/listen_address.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "http/listener.hpp"

namespace vostrend::http {
namespace {

// Closes the listener at the end of a test, also when an assertion returns early.
struct OpenedListener {
  Expected<Listener> result;
  // The open happens in the constructor, and a failure is kept in result rather than thrown, so
  // tests can check either outcome.
  explicit OpenedListener(std::string_view address) : result(openListener(address)) {}
  OpenedListener(const OpenedListener&) = delete;
  OpenedListener& operator=(const OpenedListener&) = delete;
  // Only for a successful result, so callers assert on result first. The descriptor stays owned by
  // the listener and must not be closed by the caller.
  int fd() const { return result.value().fd.get(); }
  // A success gives a text that equals none of the expected errors, so a test that wants a failure
  // fails with a readable message instead of reading an error that is not there.
  std::string error() const { return result.failed() ? result.error().text() : "(no error)"; }
};

struct BoundName {
  int family = AF_UNSPEC;
  std::string host;
  int port = 0;
};

// Reads the local name back with getsockname, which is how a test that asked for port 0 learns the
// port it got. If the call fails the defaults come back, and AF_UNSPEC matches no family the tests
// expect.
BoundName boundName(int fd) {
  // Large and aligned enough for either family. The kernel fills in ss_family, which then decides
  // through which type the bytes may be read.
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  BoundName name;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return name;
  char text[INET6_ADDRSTRLEN] = {};
  name.family = storage.ss_family;
  if (storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    // Ports are kept in network byte order in socket addresses, so they are swapped here before
    // being compared or printed.
    name.port = ntohs(v4->sin_port);
  } else if (storage.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    name.port = ntohs(v6->sin6_port);
  }
  name.host = text;
  return name;
}

// A blocking connect to a listening socket completes without an accept, so it shows that the
// socket listens on that address.
bool connects(int family, const char* host, int port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &v4->sin_addr);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET6, host, &v6->sin6_addr);
    length = sizeof *v6;
  }
  // The length must be that of the family's own structure, not of the whole storage. The result is
  // saved before the socket is closed, so the descriptor is released on both outcomes.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
  ::close(fd);
  return ok;
}

// Binds ::1 instead of only creating a socket, because an IPv6 socket can often be created where
// the loopback interface has no IPv6 address. The zeroed port lets the kernel pick a free one.
bool ipv6LoopbackUsable() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Independent of the code under test: can a dual-stack socket take IPv4 on this machine?
bool mappedAddressesWork() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int off = 0;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
  const bool ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
                  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

struct SplitCase {
  std::string address;
  std::string host;
  std::string port;
  std::string error;  // empty: the split succeeds
};

TEST(ListenAddressTest, SplitsHostAndPort) {
  // Splitting does not judge the parts: the blanks in " host " and the empty port of "host:" pass
  // through for later steps to deal with. "[::1]x:80" counts as a missing port because the closing
  // bracket is not followed directly by the colon.
  const SplitCase cases[] = {
      {"0.0.0.0:9030", "0.0.0.0", "9030", ""},
      {" host :9030", " host ", "9030", ""},
      {":9030", "", "9030", ""},
      {"[::1]:80", "::1", "80", ""},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", ""},
      {"[]:9030", "", "9030", ""},
      {"host:", "host", "", ""},
      {"localhost", "", "", "missing port in address"},
      {"[::1]", "", "", "missing port in address"},
      {"[::1]x:80", "", "", "missing port in address"},
      {"::1:9030", "", "", "too many colons in address"},
      {"a:b:80", "", "", "too many colons in address"},
      {"[::1]:80:90", "", "", "too many colons in address"},
      {"[::1:80", "", "", "missing ']' in address"},
      {"a[b:80", "", "", "unexpected '[' in address"},
      {"[a[b]:80", "", "", "unexpected '[' in address"},
      {"a]b:80", "", "", "unexpected ']' in address"},
      {"[a]:8]0", "", "", "unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto result = splitHostPort(c.address);
    if (c.error.empty()) {
      ASSERT_FALSE(result.failed()) << addressFaultText(result.error());
      EXPECT_EQ(result.value().host, c.host);
      EXPECT_EQ(result.value().port, c.port);
    } else {
      ASSERT_TRUE(result.failed());
      EXPECT_EQ(addressFaultText(result.error()), c.error);
    }
  }
}

struct PortCase {
  std::string text;
  int port;  // used when error is empty
  std::string error;
};

TEST(ListenAddressTest, ResolvesPorts) {
  // Text that reads as a whole number is judged by its range of 0 to 65535, and other text is
  // looked up as a service name. So "65536" is an invalid port, while "+" has no digits and is an
  // unknown one. The 23-digit number must be refused as out of range, not wrap round to some valid
  // port.
  const PortCase cases[] = {
      {"0", 0, ""},
      {"-0", 0, ""},
      {"+9030", 9030, ""},
      {"09030", 9030, ""},
      {"65535", 65535, ""},
      {"http", 80, ""},  // services database, or the built-in table without one
      {"-1", 0, "invalid port"},
      {"65536", 0, "invalid port"},
      {"99999999999999999999999", 0, "invalid port"},
      {"nosuchservice", 0, "unknown port"},
      {"+", 0, "unknown port"},
      {"90 30", 0, "unknown port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = resolvePort(c.text);
    if (c.error.empty()) {
      ASSERT_FALSE(result.failed()) << addressFaultText(result.error());
      EXPECT_EQ(result.value(), c.port);
    } else {
      ASSERT_TRUE(result.failed());
      EXPECT_EQ(addressFaultText(result.error()), c.error);
    }
  }
}

TEST(ListenAddressTest, BacklogIsTheFirstNumberElse128) {
  // Leading blanks are skipped and digits are read up to the first other character, so "12 34"
  // gives 12. Zero, a negative number or no number gives 128, and a number too large for int is
  // capped at INT_MAX.
  const std::pair<std::string, int> cases[] = {
      {"4096\n", 4096}, {" 512", 512}, {"12 34\n", 12}, {"", 128},
      {"abc", 128},     {"0\n", 128},  {"-5", 128},     {"99999999999999999999", INT_MAX},
  };
  for (const auto& [text, backlog] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(backlogFromText(text), backlog);
  }
}

TEST(ListenAddressTest, RefusedAddressesGiveTheFullText) {
  const std::pair<std::string, std::string> cases[] = {
      {"::1:9030", "listen tcp: address ::1:9030: too many colons in address"},
      {"[::1]:80:90", "listen tcp: address [::1]:80:90: too many colons in address"},
      {"[::1]", "listen tcp: address [::1]: missing port in address"},
      {"127.0.0.1:-1", "listen tcp: address -1: invalid port"},
      {"127.0.0.1:65536", "listen tcp: address 65536: invalid port"},
      {"127.0.0.1:nosuchservice", "listen tcp: lookup tcp/nosuchservice: unknown port"},
      // Rejected before the resolver is asked, so the text is the same on every machine.
      {" 0.0.0.0 :9030", "listen tcp: lookup  0.0.0.0 : no such host"},
      {"no such host:0", "listen tcp: lookup no such host: no such host"},
      {"[::1%]:0", "listen tcp: lookup ::1%: no such host"},
      {"[::1%nosuchzone]:0", "listen tcp: lookup ::1%nosuchzone: no such host"},
      {"192.0.2.1:0", "listen tcp 192.0.2.1:0: bind: cannot assign requested address"},
  };
  for (const auto& [address, error] : cases) {
    SCOPED_TRACE(address);
    OpenedListener opened(address);
    EXPECT_EQ(opened.error(), error);
  }
}

struct BindCase {
  std::string address;
  int family;
  std::string host;
  // Lets a row be skipped where ::1 cannot be bound, so such a machine still runs the IPv4 rows.
  bool needsIpv6;
};

TEST(ListenAddressTest, BindsTheAddressOfTheHost) {
  const BindCase cases[] = {
      {"127.0.0.1:0", AF_INET, "127.0.0.1", false},
      {"localhost:0", AF_INET, "127.0.0.1", false},  // first IPv4 address, even if ::1 is listed
      {"[127.0.0.1]:+0", AF_INET, "127.0.0.1", false},
      {"[::1]:0", AF_INET6, "::1", true},
  };
  const bool ipv6 = ipv6LoopbackUsable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    if (c.needsIpv6 && !ipv6) continue;
    OpenedListener opened(c.address);
    ASSERT_FALSE(opened.result.failed()) << opened.error();
    const BoundName name = boundName(opened.fd());
    EXPECT_EQ(name.family, c.family);
    EXPECT_EQ(name.host, c.host);
    // Port 0 asks for any free port, so a bound socket must report another number.
    EXPECT_NE(name.port, 0);
    int reuse = 0;
    socklen_t length = sizeof reuse;
    ASSERT_EQ(::getsockopt(opened.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
    EXPECT_NE(reuse, 0);
    EXPECT_NE(::fcntl(opened.fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(connects(c.family, c.host.c_str(), name.port));
  }
  if (ipv6) {
    // Only the IPv4 loopback is bound for "localhost".
    OpenedListener opened("localhost:0");
    ASSERT_FALSE(opened.result.failed()) << opened.error();
    EXPECT_FALSE(connects(AF_INET6, "::1", boundName(opened.fd()).port));
  }
}

TEST(ListenAddressTest, WildcardsOpenOneSocketForBothFamilies) {
  const bool mapped = mappedAddressesWork();
  for (const char* address : {"0.0.0.0:0", ":0", "[::]:0", "[]:0"}) {
    SCOPED_TRACE(address);
    OpenedListener opened(address);
    ASSERT_FALSE(opened.result.failed()) << opened.error();
    const BoundName name = boundName(opened.fd());
    if (mapped) {
      EXPECT_EQ(name.family, AF_INET6);
      EXPECT_EQ(name.host, "::");
      // Starts at 1 so that the expected 0 can only come from getsockopt.
      int v6only = 1;
      socklen_t length = sizeof v6only;
      ASSERT_EQ(::getsockopt(opened.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length), 0);
      EXPECT_EQ(v6only, 0);
      EXPECT_TRUE(connects(AF_INET6, "::1", name.port));
    } else {
      EXPECT_EQ(name.family, AF_INET);
      EXPECT_EQ(name.host, "0.0.0.0");
    }
    EXPECT_TRUE(connects(AF_INET, "127.0.0.1", name.port));
  }
}

TEST(ListenAddressTest, TakenPortNamesTheBindAddress) {
  // Must stay open through the whole loop, since it is what keeps the port taken.
  OpenedListener first("127.0.0.1:0");
  ASSERT_FALSE(first.result.failed()) << first.error();
  const std::string port = std::to_string(boundName(first.fd()).port);
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:" + port, "listen tcp 127.0.0.1:" + port + ": bind: address already in use"},
      {"127.0.0.1:0" + port, "listen tcp 127.0.0.1:" + port + ": bind: address already in use"},
      // The IPv4 wildcard shows as such even when it became the dual-stack IPv6 socket.
      {"0.0.0.0:" + port, "listen tcp 0.0.0.0:" + port + ": bind: address already in use"},
      {":" + port, "listen tcp 0.0.0.0:" + port + ": bind: address already in use"},
      {"[::]:" + port, "listen tcp [::]:" + port + ": bind: address already in use"},
      {"[]:" + port, "listen tcp [::]:" + port + ": bind: address already in use"},
  };
  for (const auto& [address, error] : cases) {
    SCOPED_TRACE(address);
    OpenedListener second(address);
    EXPECT_EQ(second.error(), error);
  }
}

}  // namespace
}  // namespace vostrend::http
