#pragma once
// The text of a listen address ("host:port"): splitting it, reading its port, and the backlog
// from the system's limit file. Opens no socket and resolves no host; the only outside source
// is the services database, for a port given by name. Errors are kinds, each with the bare
// reason text that the listener builds its messages from.
#include <string>
#include <string_view>

#include "http/expected.hpp"

namespace vostrend::http {

// The backlog when the system's limit cannot be read.
inline constexpr int kDefaultBacklog = 128;

struct SplitAddress {
  std::string host;
  std::string port;
};

// What is wrong with the text of a listen address.
enum class AddressFault {
  missingPort,             // "missing port in address"
  missingCloseBracket,     // "missing ']' in address"
  tooManyColons,           // "too many colons in address"
  unexpectedOpenBracket,   // "unexpected '[' in address"
  unexpectedCloseBracket,  // "unexpected ']' in address"
  invalidPort,             // "invalid port": a number out of range
  unknownPort,             // "unknown port": a name no services table knows
};

// The reason text of a fault, as listen errors show it.
std::string_view addressFaultText(AddressFault fault) noexcept;

// Splits at the last ':' with the bracket rules for IPv6.
Expected<SplitAddress, AddressFault> splitHostPort(std::string_view address);

// Port from a decimal text (optional sign, leading zeros) or a service name (services database,
// then a built-in table).
Expected<int, AddressFault> resolvePort(std::string_view port);

// The backlog from the text of the system's limit file: its first number, else kDefaultBacklog.
int backlogFromText(std::string_view text);

}  // namespace vostrend::http
