#include "base/stack_capture.hpp"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <mutex>

namespace vostrend::base {
namespace {

// libbacktrace reports failures (no debug information, unreadable executable) through this
// callback; a listing with fewer details is all that follows, so they are dropped.
void ignoreError(void* /*data*/, const char* /*msg*/, int /*errnum*/) {}

backtrace_state* processState() {
  static std::once_flag once;
  static backtrace_state* state = nullptr;
  std::call_once(once, [] { state = backtrace_create_state(nullptr, 1, ignoreError, nullptr); });
  return state;
}

std::string demangle(const char* name) {
  if (name == nullptr) return {};
  // Only mangled names go to the demangler: it would read "f" as the type float.
  if (name[0] == '_' && name[1] == 'Z') {
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable != nullptr) {
      std::string result(readable);
      std::free(readable);
      return result;
    }
    std::free(readable);
  }
  return name;
}

int collectPc(void* data, std::uintptr_t pc) {
  // The unwinder ends some stacks with a frame at address 0 (given as 0 less one): no frame.
  if (pc != ~std::uintptr_t{0}) static_cast<std::vector<std::uintptr_t>*>(data)->push_back(pc);
  return 0;
}

struct PcFrames {
  std::vector<StackFrame>* frames;
  bool outerNameMangled = false;  // whether the debug information named the last frame mangled
};

int collectFrame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto* collected = static_cast<PcFrames*>(data);
  collected->frames->push_back(
      StackFrame{pc, file != nullptr ? file : "", line, demangle(function)});
  collected->outerNameMangled = function != nullptr && function[0] == '_' && function[1] == 'Z';
  return 0;
}

void collectSymbol(void* data, std::uintptr_t /*pc*/, const char* name, std::uintptr_t /*value*/,
                   std::uintptr_t /*size*/) {
  if (name != nullptr) *static_cast<std::string*>(data) = name;
}

}  // namespace

std::vector<std::uintptr_t> captureStack(int skip) {
  // To libbacktrace, skipping 0 frames starts at this function; one more starts at its caller.
  std::vector<std::uintptr_t> pcs;
  backtrace_state* state = processState();
  if (state == nullptr) return pcs;
  backtrace_simple(state, skip < 0 ? 1 : skip + 1, collectPc, ignoreError, &pcs);
  asm volatile("");  // keeps the call above from becoming a tail call
  return pcs;
}

std::vector<StackFrame> symbolize(const std::vector<std::uintptr_t>& pcs) {
  std::vector<StackFrame> frames;
  backtrace_state* state = processState();
  for (const std::uintptr_t pc : pcs) {
    const std::size_t first = frames.size();
    PcFrames collected{&frames};
    if (state != nullptr) backtrace_pcinfo(state, pc, collectFrame, ignoreError, &collected);
    if (frames.size() == first) frames.push_back(StackFrame{pc, "", 0, ""});
    if (state == nullptr || collected.outerNameMangled) continue;
    // The symbol table knows only the outermost function of the address. Debug information
    // names functions without linkage names (lambdas, internal linkage) by their bare name; the
    // symbol's qualified name then tells more ("enclosing()::{lambda()#1}::operator()").
    std::string symbol;
    backtrace_syminfo(state, pc, collectSymbol, ignoreError, &symbol);
    StackFrame& outer = frames.back();
    if (outer.function.empty() || symbol.starts_with("_Z")) {
      if (!symbol.empty()) outer.function = demangle(symbol.c_str());
    }
  }
  return frames;
}

}  // namespace vostrend::base
