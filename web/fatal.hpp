#pragma once
// A programming error found at start-up: "panic: <message>", an empty line and the stack of the
// calling thread on standard error, then exit status 2.
#include <string_view>

namespace vostrend::web {

[[noreturn]] void fatal(std::string_view message);

}  // namespace vostrend::web
