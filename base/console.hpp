#pragma once
// Console streams. Each call hands the whole text to write(2) in one call (looping only on partial
// writes) under that stream's own lock, so concurrent texts never interleave. A reader gone at
// standard output or standard error ends the process by SIGPIPE, whatever disposition SIGPIPE had.
// Other write failures are ignored.
#include <string_view>

namespace vostrend::base {

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// Exhausted memory is no panic: one line on standard error, then exit status 2.
[[noreturn]] void exitOutOfMemory();

}  // namespace vostrend::base
