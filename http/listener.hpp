#pragma once
// Turns a listen address ("host:port") into one bound, listening socket, with the exact error
// texts of a failed listen ("listen tcp 0.0.0.0:9030: bind: address already in use",
// "listen tcp: address ::1:9030: too many colons in address", "listen tcp: lookup x: no such
// host"). It only opens the socket: accepting on it is the server's.
#include <string_view>

#include "base/unique_fd.hpp"
#include "http/expected.hpp"

namespace vostrend::http {

// A listening socket: address reuse on, the system's backlog; a wildcard host gives one
// dual-stack IPv6 socket where IPv4-mapped addresses work, else IPv4 0.0.0.0.
struct Listener {
  base::UniqueFd fd;  // closed with the Listener unless released to whoever accepts on it
};

// The whole listen step; the failure is the full text beginning with "listen tcp".
Expected<Listener> openListener(std::string_view address);

}  // namespace vostrend::http
