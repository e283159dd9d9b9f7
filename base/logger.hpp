#pragma once
// The standard logger: "YYYY/MM/DD HH:MM:SS message" on standard error, local time, one write,
// a newline added only when the message lacks one.
#include <string>
#include <string_view>

namespace vostrend::base {

void logLine(std::string_view message);

// "YYYY/MM/DD HH:MM:SS " for the current local time (with the trailing blank).
std::string loggerTimestamp();

}  // namespace vostrend::base
