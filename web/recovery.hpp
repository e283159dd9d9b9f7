#pragma once
// The panic recovery: second handler of every chain. It guards the rest of the chain; a panic
// (or any other exception) is reported on standard error in one write and answered with 500,
// unless it comes from a broken client connection, which is only attached as an error.
// std::bad_alloc is exhausted memory, not a panic: it ends the process.
#include <string>

#include "http/request.hpp"
#include "web/context.hpp"

namespace vostrend::web {

Handler makeRecovery();

// The request head as received, header fields sorted, each line ending in CR LF, then an
// empty line; Authorization, Proxy-Authorization and Cookie values masked as "*".
std::string maskedRequestDump(const http::Request& request);

}  // namespace vostrend::web
