#include "web/panic.hpp"

#include <algorithm>
#include <string_view>

#include "base/errno_text.hpp"
#include "base/stack_capture.hpp"
#include "http/error_text.hpp"

namespace vostrend::web {

std::string SyscallError::text() const { return call_ + ": " + base::errnoText(error_); }

std::string NetOpError::text() const {
  if (cause_ == nullptr) return http::netOpErrorText(op_, net_, local_, remote_);
  return http::netOpErrorText(op_, net_, local_, remote_, cause_->text());
}

std::vector<std::uintptr_t> stackFromReturnAddress(const void* returnAddress) {
  std::vector<std::uintptr_t> pcs = base::captureStack();
  const auto ret = reinterpret_cast<std::uintptr_t>(returnAddress);
  // Captured addresses are return addresses less one; accept the bare one as well.
  const auto first = std::find_if(pcs.begin(), pcs.end(),
                                  [ret](std::uintptr_t pc) { return pc == ret - 1 || pc == ret; });
  // Not found would mean an unwinder we do not understand: keep every frame rather than lose
  // the caller's.
  if (first != pcs.end()) pcs.erase(pcs.begin(), first);
  return pcs;
}

void raisePanic(std::string text) {
  // The return address must be read here, not in a helper, since it has to lead into the code that
  // raised the panic.
  throw Panic(std::move(text), nullptr, stackFromReturnAddress(__builtin_return_address(0)));
}

void raisePanic(std::shared_ptr<const ErrorValue> value) {
  // The text is taken before the value is moved into the Panic.
  std::string text =
      value != nullptr ? value->text() : std::string("panic with a null error value");
  throw Panic(std::move(text), std::move(value),
              stackFromReturnAddress(__builtin_return_address(0)));
}

bool isBrokenConnection(const Panic& panic) {
  const auto* netOp = dynamic_cast<const NetOpError*>(panic.value().get());
  if (netOp == nullptr) return false;
  // The search starts below the NetOpError and the first SyscallError decides; causes deeper than
  // that are not looked at.
  for (auto cause = netOp->unwrap(); cause != nullptr; cause = cause->unwrap()) {
    const auto* syscall = dynamic_cast<const SyscallError*>(cause.get());
    if (syscall == nullptr) continue;
    std::string text = syscall->text();
    // Lower-cases ASCII letters alone, independent of the locale.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text.find("broken pipe") != std::string::npos ||
           text.find("connection reset by peer") != std::string::npos;
  }
  return false;
}

}  // namespace vostrend::web
