#pragma once
// Turns a listen address ("host:port") into one bound, listening socket, with the exact error
// texts of a failed listen ("listen tcp 0.0.0.0:9030: bind: address already in use",
// "listen tcp: address ::1:9030: too many colons in address", "listen tcp: lookup x: no such
// host").
#include <string>
#include <string_view>
#include <variant>

namespace vostrend::http {

struct SplitAddress {
  std::string host;
  std::string port;
};

// Splits at the last ':' with the bracket rules for IPv6; the error is the reason text alone
// ("missing port in address", "too many colons in address", ...).
std::variant<SplitAddress, std::string> splitHostPort(std::string_view address);

// Port from a decimal text (optional sign, leading zeros) or a service name (services database,
// then a built-in table). Error: the reason text, e.g. "invalid port" or "unknown port".
std::variant<int, std::string> resolvePort(std::string_view port);

// The backlog from the text of the system's limit file: its first number, else 128.
int backlogFromText(std::string_view text);

// A listening socket: address reuse on, the system's backlog; a wildcard host gives one
// dual-stack IPv6 socket where IPv4-mapped addresses work, else IPv4 0.0.0.0.
struct Listener {
  int fd = -1;
};

// The whole listen step; the error is the full text beginning with "listen tcp".
std::variant<Listener, std::string> openListener(std::string_view address);

}  // namespace vostrend::http
