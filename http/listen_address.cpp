#include "http/listen_address.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "base/errno_text.hpp"

namespace vostrend::http {
namespace {

constexpr int kDefaultBacklog = 128;

struct ServiceEntry {
  std::string_view name;
  int port;
};

// Used when the services database lacks the name (e.g. a minimal container image).
constexpr ServiceEntry kBuiltinServices[] = {
    {"ftp", 21},    {"ftps", 990},  {"gopher", 70}, {"http", 80},  {"https", 443},
    {"imap2", 143}, {"imap3", 220}, {"imaps", 993}, {"pop3", 110}, {"pop3s", 995},
    {"smtp", 25},   {"ssh", 22},    {"telnet", 23},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a host name can hold; anything else cannot resolve, and rejecting it here keeps
// the error text independent of the machine's name service.
bool isHostNameChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

std::string lowerFirst(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::optional<int> lookupService(const std::string& name) {
  servent entry{};
  servent* found = nullptr;
  char buffer[4096];
  if (::getservbyname_r(name.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    return static_cast<int>(ntohs(static_cast<uint16_t>(found->s_port)));
  }
  for (const auto& service : kBuiltinServices) {
    if (service.name == name) return service.port;
  }
  return std::nullopt;
}

// One address to bind, as a sockaddr of its own family.
struct BindAddress {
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

uint32_t zoneIndex(const std::string& zone) {
  if (zone.empty()) return 0;
  bool numeric = true;
  for (char c : zone) numeric = numeric && isDigit(c);
  if (numeric) {
    uint64_t value = 0;
    for (char c : zone) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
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

std::variant<ResolvedHost, std::string> resolveHost(const std::string& host, int port) {
  ResolvedHost result;
  if (host.empty()) {
    result.address = ipv4Address(in_addr{htonl(INADDR_ANY)}, port);
    return result;
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    result.address = ipv4Address(v4, port);
    return result;
  }
  const auto percent = host.find('%');
  const std::string literal = host.substr(0, percent);
  const std::string noSuchHost = "lookup " + host + ": no such host";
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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (status != 0) {
    if (status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAIL) return noSuchHost;
    if (status == EAI_SYSTEM) return "lookup " + host + ": " + base::errnoText(errno);
    return "lookup " + host + ": " + lowerFirst(::gai_strerror(status));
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

bool probeMappedAddresses() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int off = 0;
  bool supported = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
  if (supported) {
    in6_addr mapped{};
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped);
    const BindAddress probe = ipv6Address(mapped, 0, 0);
    supported = ::bind(fd, probe.data(), probe.length) == 0;
  }
  ::close(fd);
  return supported;
}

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

std::variant<SplitAddress, std::string> splitHostPort(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::string("missing port in address");

  std::string_view host;
  // Where a stray bracket would begin to count as unexpected.
  std::size_t openFrom = 0;
  std::size_t closeFrom = 0;
  if (!address.empty() && address[0] == '[') {
    const auto close = address.find(']');
    if (close == std::string_view::npos) return std::string("missing ']' in address");
    if (close + 1 != colon) {
      if (close + 1 < address.size() && address[close + 1] == ':') {
        return std::string("too many colons in address");
      }
      return std::string("missing port in address");
    }
    host = address.substr(1, close - 1);
    openFrom = 1;
    closeFrom = close + 1;
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::string("too many colons in address");
  }
  if (address.find('[', openFrom) != std::string_view::npos) {
    return std::string("unexpected '[' in address");
  }
  if (address.find(']', closeFrom) != std::string_view::npos) {
    return std::string("unexpected ']' in address");
  }
  return SplitAddress{std::string(host), std::string(address.substr(colon + 1))};
}

std::variant<int, std::string> resolvePort(std::string_view port) {
  // An empty port part lets the system choose, like "0".
  if (port.empty()) return 0;
  std::string_view digits = port;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  bool numeric = !digits.empty();
  for (char c : digits) numeric = numeric && isDigit(c);
  if (numeric) {
    long value = 0;
    for (char c : digits) {
      value = value * 10 + (c - '0');
      if (value > 65535) return std::string("invalid port");
    }
    if (negative && value != 0) return std::string("invalid port");
    return static_cast<int>(value);
  }
  if (auto found = lookupService(std::string(port))) return *found;
  return std::string("unknown port");
}

int backlogFromText(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
  long value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && isDigit(text[at]); ++at, ++digits) {
    value = value * 10 + (text[at] - '0');
    if (value > INT_MAX) value = INT_MAX;  // the kernel caps the backlog at its own limit
  }
  if (digits == 0 || value == 0) return kDefaultBacklog;
  return static_cast<int>(value);
}

std::variant<Listener, std::string> openListener(std::string_view address) {
  auto split = splitHostPort(address);
  if (auto* reason = std::get_if<std::string>(&split)) {
    return "listen tcp: address " + std::string(address) + ": " + *reason;
  }
  const auto& [host, portText] = std::get<SplitAddress>(split);
  auto port = resolvePort(portText);
  if (auto* reason = std::get_if<std::string>(&port)) {
    if (*reason == "unknown port") return "listen tcp: lookup tcp/" + portText + ": " + *reason;
    return "listen tcp: address " + portText + ": " + *reason;
  }
  const int portNumber = std::get<int>(port);

  auto resolved = resolveHost(host, portNumber);
  if (auto* reason = std::get_if<std::string>(&resolved)) return "listen tcp: " + *reason;
  auto& [bindAddress, zone] = std::get<ResolvedHost>(resolved);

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

  const int fd = ::socket(bindAddress.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return prefix + "socket: " + base::errnoText(errno);
  auto fail = [&](const char* call) {
    const int error = errno;
    ::close(fd);
    return prefix + call + ": " + base::errnoText(error);
  };
  const int on = 1;
  const int off = 0;
  if (dualStack && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    return fail("setsockopt");
  }
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail("setsockopt");
  if (::bind(fd, bindAddress.data(), bindAddress.length) != 0) return fail("bind");
  if (::listen(fd, systemBacklog()) != 0) return fail("listen");
  return Listener{fd};
}

}  // namespace vostrend::http
