#pragma once
// The framework's panic: an exception that carries a value and the stack where it was raised.
// The recovery middleware catches it. Error values form a chain through unwrap(), so the
// recovery can tell a broken client connection from any other panic.
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace vostrend::web {

// An error value with a text and an optional cause.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string text() const = 0;
  virtual std::shared_ptr<const ErrorValue> unwrap() const { return nullptr; }
};

// A failed system call: "<call>: <reason>", e.g. "write: broken pipe".
class SyscallError : public ErrorValue {
 public:
  SyscallError(std::string call, int error) : call_(std::move(call)), error_(error) {}
  std::string text() const override;

 private:
  std::string call_;
  int error_;
};

// A failed operation on a network connection:
// "<op> <net> <local>-><remote>: <cause>", e.g. "write tcp 127.0.0.1:9030->127.0.0.1:5000: ...".
class NetOpError : public ErrorValue {
 public:
  NetOpError(std::string op, std::string net, std::string local, std::string remote,
             std::shared_ptr<const ErrorValue> cause)
      : op_(std::move(op)),
        net_(std::move(net)),
        local_(std::move(local)),
        remote_(std::move(remote)),
        cause_(std::move(cause)) {}
  std::string text() const override;
  std::shared_ptr<const ErrorValue> unwrap() const override { return cause_; }

 private:
  std::string op_, net_, local_, remote_;
  std::shared_ptr<const ErrorValue> cause_;
};

// Wraps a cause with a message of its own: "<message>: <cause>".
class WrappedError : public ErrorValue {
 public:
  WrappedError(std::string message, std::shared_ptr<const ErrorValue> cause)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string text() const override { return message_ + ": " + cause_->text(); }
  std::shared_ptr<const ErrorValue> unwrap() const override { return cause_; }

 private:
  std::string message_;
  std::shared_ptr<const ErrorValue> cause_;
};

// Raise a panic; the stack is captured here, leaving out this routine itself.
[[noreturn, gnu::noinline]] void raisePanic(std::string text);
[[noreturn, gnu::noinline]] void raisePanic(std::shared_ptr<const ErrorValue> value);

class Panic {
 public:
  // The value's text; `value` is set when the panic carries an error value.
  const std::string& text() const noexcept { return text_; }
  const std::shared_ptr<const ErrorValue>& value() const noexcept { return value_; }
  // Program counters from the routine that raised the panic outwards.
  const std::vector<std::uintptr_t>& stack() const noexcept { return stack_; }

 private:
  friend void raisePanic(std::string);
  friend void raisePanic(std::shared_ptr<const ErrorValue>);
  Panic(std::string text, std::shared_ptr<const ErrorValue> value,
        std::vector<std::uintptr_t> stack)
      : text_(std::move(text)), value_(std::move(value)), stack_(std::move(stack)) {}
  std::string text_;
  std::shared_ptr<const ErrorValue> value_;
  std::vector<std::uintptr_t> stack_;
};

// Program counters of the calling thread's stack, outermost last, starting at the frame that
// `returnAddress` returns into. A routine passes its own __builtin_return_address(0) to get a
// stack that begins with its caller, whatever the capture machinery adds or inlines below it.
std::vector<std::uintptr_t> stackFromReturnAddress(const void* returnAddress);

// A panic value that is itself a NetOpError whose cause chain holds a SyscallError whose text,
// lower-cased, contains "broken pipe" or "connection reset by peer".
bool isBrokenConnection(const Panic& panic);

}  // namespace vostrend::web
