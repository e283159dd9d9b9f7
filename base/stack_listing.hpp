#pragma once
// The text of a stack listing: a position line per frame and, where the source file can still be
// read, the function's short name with its source line. It reads source files but never fails:
// what cannot be read is left out or shown as "???".
#include <string>
#include <vector>

#include "base/stack_capture.hpp"

namespace vostrend::base {

// For each frame: "file:line (0xpc)\n" and, when the source file can be read, "\tname: text\n"
// (text trimmed, "???" when the file has no such line). The last file read is kept for the
// frames after it within this one call.
std::string formatStackListing(const std::vector<StackFrame>& frames);

}  // namespace vostrend::base
