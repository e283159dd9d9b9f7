#pragma once
// The text of a listen address ("host:port"): splitting it, reading its port, and the backlog
// from the system's limit file. Opens no socket and resolves no host; the only outside source
// is the services database, for a port given by name. Errors are the bare reason texts that
// the listener builds its messages from.
#include <string>
#include <string_view>
#include <variant>

namespace vostrend::http {

// The backlog when the system's limit cannot be read.
inline constexpr int kDefaultBacklog = 128;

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

// The backlog from the text of the system's limit file: its first number, else kDefaultBacklog.
int backlogFromText(std::string_view text);

}  // namespace vostrend::http
