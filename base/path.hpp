#pragma once
// Lexical path cleaning: runs of '/' become one, "." elements go, ".." goes with the element
// before it (and at the start of a rooted path), no trailing '/' unless the result is "/", and
// an empty result is ".". Consults no file system.
#include <string>
#include <string_view>

namespace vostrend::base {

std::string cleanPath(std::string_view path);

}  // namespace vostrend::base
