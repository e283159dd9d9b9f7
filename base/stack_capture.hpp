#pragma once
// Capturing the calling thread's stack and resolving it to source positions, on GCC's
// libbacktrace. Capture is cheap (program counters only) and safe to repeat; symbolizing reads
// the executable's debug information, expands inlined calls into frames of their own, and gives
// what it can (a bare address) when that information is missing. Nothing here formats text.
#include <cstdint>
#include <string>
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

}  // namespace vostrend::base
