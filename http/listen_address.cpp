#include "http/listen_address.hpp"

#include <netdb.h>
#include <netinet/in.h>

#include <climits>
#include <cstdint>
#include <optional>

namespace vostrend::http {
namespace {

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

}  // namespace

std::string_view addressFaultText(AddressFault fault) noexcept {
  switch (fault) {
    case AddressFault::missingPort:
      return "missing port in address";
    case AddressFault::missingCloseBracket:
      return "missing ']' in address";
    case AddressFault::tooManyColons:
      return "too many colons in address";
    case AddressFault::unexpectedOpenBracket:
      return "unexpected '[' in address";
    case AddressFault::unexpectedCloseBracket:
      return "unexpected ']' in address";
    case AddressFault::invalidPort:
      return "invalid port";
    case AddressFault::unknownPort:
      return "unknown port";
  }
  return "invalid address";
}

Expected<SplitAddress, AddressFault> splitHostPort(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return AddressFault::missingPort;

  std::string_view host;
  // Where a stray bracket would begin to count as unexpected.
  std::size_t openFrom = 0;
  std::size_t closeFrom = 0;
  if (!address.empty() && address[0] == '[') {
    const auto close = address.find(']');
    if (close == std::string_view::npos) return AddressFault::missingCloseBracket;
    if (close + 1 != colon) {
      if (close + 1 < address.size() && address[close + 1] == ':') {
        return AddressFault::tooManyColons;
      }
      return AddressFault::missingPort;
    }
    host = address.substr(1, close - 1);
    openFrom = 1;
    closeFrom = close + 1;
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return AddressFault::tooManyColons;
  }
  if (address.find('[', openFrom) != std::string_view::npos) {
    return AddressFault::unexpectedOpenBracket;
  }
  if (address.find(']', closeFrom) != std::string_view::npos) {
    return AddressFault::unexpectedCloseBracket;
  }
  return SplitAddress{std::string(host), std::string(address.substr(colon + 1))};
}

Expected<int, AddressFault> resolvePort(std::string_view port) {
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
      if (value > 65535) return AddressFault::invalidPort;
    }
    if (negative && value != 0) return AddressFault::invalidPort;
    return static_cast<int>(value);
  }
  if (auto found = lookupService(std::string(port))) return *found;
  return AddressFault::unknownPort;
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

}  // namespace vostrend::http
