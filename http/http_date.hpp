#pragma once
// The HTTP date form, "Sun, 06 Nov 1994 08:49:37 GMT" (always 29 characters, UTC).
#include <ctime>
#include <string>
#include <string_view>

namespace vostrend::http {

inline constexpr std::size_t kHttpDateLength = 29;

std::string formatHttpDate(std::time_t time);

// The current time in that form; formatted at most once per second and thread.
std::string_view httpDateNow();

}  // namespace vostrend::http
