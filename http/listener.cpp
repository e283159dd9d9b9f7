/*
 * Turns address text into a listening socket in a fixed order: split the text, read the port,
 * resolve the host to one sockaddr, then create the socket, set its options, bind and listen. A
 * step that fails ends the run with its own error text. The host step tries IPv4 and IPv6 literals
 * before it asks the name service, and everything after it works on a BindAddress whatever the
 * family. The result of the dual-stack probe is the only state kept between calls.
 */
#include "http/listener.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "base/errno_text.hpp"
#include "http/listen_address.hpp"

namespace vostrend::http {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a host name can hold; anything else cannot resolve, and rejecting it here keeps
// the error text independent of the machine's name service.
bool isHostNameChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

// Fits a resolver message into the middle of an error line: "Temporary failure" becomes "temporary
// failure". Only an ASCII capital in first place changes.
std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// One address to bind, as a sockaddr of its own family.
struct BindAddress {
  // Zeroed so that fields the builders below leave alone, such as the IPv6 flow label, reach bind
  // as zero.
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  sockaddr* data() { return reinterpret_cast<sockaddr*>(&storage); }
  const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

BindAddress ipv4Address(in_addr address, int port) {
  BindAddress result;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
  v4->sin_family = AF_INET;
  v4->sin_addr = address;
  v4->sin_port = htons(static_cast<uint16_t>(port));
  result.length = sizeof(sockaddr_in);
  return result;
}

BindAddress ipv6Address(const in6_addr& address, uint32_t scope, int port) {
  BindAddress result;
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
  v6->sin6_family = AF_INET6;
  v6->sin6_addr = address;
  v6->sin6_scope_id = scope;
  v6->sin6_port = htons(static_cast<uint16_t>(port));
  result.length = sizeof(sockaddr_in6);
  return result;
}

// Any family other than AF_INET is read as IPv6, which holds because addresses are built only by
// the two functions above.
bool isUnspecified(const BindAddress& address) {
  if (address.family() == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr.s_addr ==
           htonl(INADDR_ANY);
  }
  return IN6_IS_ADDR_UNSPECIFIED(
      &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr);
}

// The address as an error text shows it: dotted IPv4, or IPv6 (with its zone) in brackets.
std::string displayHost(const BindAddress& address, const std::string& zone) {
  // INET6_ADDRSTRLEN has room for the longest text of either family and its terminator.
  char buffer[INET6_ADDRSTRLEN] = {};
  if (address.family() == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, buffer,
                sizeof buffer);
    return buffer;
  }
  ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, buffer,
              sizeof buffer);
  std::string text = std::string("[") + buffer;
  if (!zone.empty()) text += "%" + zone;
  return text + "]";
}

// Returns 0 both for no zone and for one that cannot be used, so the caller must check for an
// empty zone to tell them apart. A decimal zone is taken as the interface index without asking
// whether that interface exists.
uint32_t zoneIndex(const std::string& zone) {
  if (zone.empty()) return 0;
  bool numeric = true;
  for (char c : zone) numeric = numeric && isDigit(c);
  if (numeric) {
    uint64_t value = 0;
    for (char c : zone) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      // Checked after each digit, so the value is below 2^32 before the next multiplication and 64
      // bits cannot overflow. "4294967296" stops here with 0.
      if (value > UINT32_MAX) return 0;
    }
    return static_cast<uint32_t>(value);
  }
  return ::if_nametoindex(zone.c_str());
}

struct ResolvedHost {
  BindAddress address;
  std::string zone;  // shown in error texts, as given
};

// The failure is the text after "listen tcp: ".
Expected<ResolvedHost> resolveHost(const std::string& host, int port) {
  ResolvedHost result;
  if (host.empty()) {
    result.address = ipv4Address(in_addr{htonl(INADDR_ANY)}, port);
    return result;
  }
  // inet_pton takes only the full dotted form, so a short one such as "127.1" is no literal here
  // and goes on to getaddrinfo.
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    result.address = ipv4Address(v4, port);
    return result;
  }
  // "fe80::1%eth0" gives the literal "fe80::1" and the zone "eth0". Without a '%', find returns
  // npos and substr keeps the whole host.
  const auto percent = host.find('%');
  const std::string literal = host.substr(0, percent);
  const Failure noSuchHost("lookup " + host + ": no such host");
  in6_addr v6{};
  if (::inet_pton(AF_INET6, literal.c_str(), &v6) == 1) {
    if (percent != std::string::npos) {
      result.zone = host.substr(percent + 1);
      // An empty or unknown zone would silently bind without one.
      if (result.zone.empty()) return noSuchHost;
    }
    const auto scope = zoneIndex(result.zone);
    if (!result.zone.empty() && scope == 0) return noSuchHost;
    result.address = ipv6Address(v6, scope, port);
    return result;
  }

  for (char c : host) {
    if (!isHostNameChar(c)) return noSuchHost;
  }
  // Asking for stream sockets avoids a repeated entry per socket type. No service is passed,
  // because the port is already a number and is put in when the address is built.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (status != 0) {
    if (status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAIL) return noSuchHost;
    // For EAI_SYSTEM the reason is in errno; the resolver's own code says nothing more.
    if (status == EAI_SYSTEM) return Failure("lookup " + host + ": " + base::errnoText(errno));
    return Failure("lookup " + host + ": " + lowerFirst(::gai_strerror(status)));
  }
  const addrinfo* chosen = nullptr;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      chosen = entry;
      break;
    }
    if (chosen == nullptr && entry->ai_family == AF_INET6) chosen = entry;
  }
  if (chosen == nullptr) {
    ::freeaddrinfo(list);
    return noSuchHost;
  }
  // chosen points into the resolver's list, so the address is copied out before the list is freed.
  if (chosen->ai_family == AF_INET) {
    result.address =
        ipv4Address(reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr, port);
  } else {
    const auto* found = reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr);
    result.address = ipv6Address(found->sin6_addr, found->sin6_scope_id, port);
  }
  ::freeaddrinfo(list);
  return result;
}

// Tries the real thing: an IPv6 socket with V6ONLY off is bound to a mapped loopback address. Port
// 0 lets the kernel pick a free port, so a busy one cannot spoil the answer. Failure at any step
// counts as no support.
bool probeMappedAddresses() {
  const base::UniqueFd socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  const int off = 0;
  if (::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return false;
  in6_addr mapped{};
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped);
  const BindAddress probe = ipv6Address(mapped, 0, 0);
  return ::bind(socket.get(), probe.data(), probe.length) == 0;
}

// Probes once per process; concurrent first callers wait for that one result, and a later change
// in the system goes unnoticed.
bool mappedAddressesSupported() {
  static std::once_flag once;
  static bool supported = false;
  std::call_once(once, [] { supported = probeMappedAddresses(); });
  return supported;
}

int systemBacklog() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  if (!file) return kDefaultBacklog;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return backlogFromText(text);
}

}  // namespace

Expected<Listener> openListener(std::string_view address) {
  const auto split = splitHostPort(address);
  if (split.failed()) {
    return Failure("listen tcp: address " + std::string(address) + ": " +
                   std::string(addressFaultText(split.error())));
  }
  const auto& [host, portText] = split.value();
  const auto port = resolvePort(portText);
  if (port.failed()) {
    const std::string reason(addressFaultText(port.error()));
    // A name is looked up in the services database, and fails as a lookup.
    if (port.error() == AddressFault::unknownPort) {
      return Failure("listen tcp: lookup tcp/" + portText + ": " + reason);
    }
    // Shows the port text alone, without the host: "listen tcp: address 70000: invalid port".
    return Failure("listen tcp: address " + portText + ": " + reason);
  }
  const int portNumber = port.value();

  auto resolved = resolveHost(host, portNumber);
  if (resolved.failed()) return Failure("listen tcp: " + resolved.error().text());
  auto& [bindAddress, zone] = resolved.value();

  // An empty host in brackets is the IPv6 wildcard in error texts.
  const bool bracketed = !address.empty() && address[0] == '[';
  std::string shownHost = displayHost(bindAddress, zone);
  if (host.empty() && bracketed) shownHost = "[::]";
  const std::string prefix = "listen tcp " + shownHost + ":" + std::to_string(portNumber) + ": ";

  bool dualStack = false;
  if (isUnspecified(bindAddress)) {
    if (mappedAddressesSupported()) {
      bindAddress = ipv6Address(in6addr_any, 0, portNumber);
      dualStack = true;
    } else {
      bindAddress = ipv4Address(in_addr{htonl(INADDR_ANY)}, portNumber);
    }
  }

  base::UniqueFd socket(::socket(bindAddress.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  // errno is read while the text is built, before the socket closes on the way out.
  const auto fail = [&](const char* call) {
    return Failure(prefix + call + ": " + base::errnoText(errno));
  };
  if (!socket.valid()) return fail("socket");
  const int fd = socket.get();
  const int on = 1;
  const int off = 0;
  // Set explicitly because the system's default may be IPv6 only, and before bind because Linux
  // refuses the change on a bound socket.
  if (dualStack && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    return fail("setsockopt");
  }
  // Must come before bind, which would otherwise fail after a restart while old connections on the
  // port are still in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail("setsockopt");
  if (::bind(fd, bindAddress.data(), bindAddress.length) != 0) return fail("bind");
  if (::listen(fd, systemBacklog()) != 0) return fail("listen");
  return Listener{std::move(socket)};
}

}  // namespace vostrend::http
