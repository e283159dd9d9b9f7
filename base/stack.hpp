#pragma once
// Stack capture and listing on GCC's libbacktrace. Capture is cheap (program counters only);
// symbolizing expands inlined calls into frames of their own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vostrend::base {

// Program counters of the calling thread's stack, innermost first, starting at the caller of
// captureStack itself after dropping `skip` further frames. As libbacktrace gives them, they are
// already the return addresses less one.
std::vector<std::uintptr_t> captureStack(int skip = 0);

struct StackFrame {
  std::uintptr_t pc = 0;
  std::string file;  // source path as recorded at build time, empty when unknown
  int line = 0;
  std::string function;  // demangled name, empty when the address is in no known function
};

// One frame per function, inlined ones included, innermost first.
std::vector<StackFrame> symbolize(const std::vector<std::uintptr_t>& pcs);

// The short name of a demangled C++ function: namespaces and parameter lists stripped, class
// kept ("Context::proceed"), a lambda shown as its enclosing function and its number.
std::string shortFunctionName(std::string_view demangled);

// For each frame: "file:line (0xpc)\n" and, when the source file can be read, "\tname: text\n"
// (text trimmed, "???" when the file has no such line). The last file read is kept for the
// frames after it within this one call.
std::string formatStackListing(const std::vector<StackFrame>& frames);

}  // namespace vostrend::base
