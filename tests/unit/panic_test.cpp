/*
 * Raises panics on purpose, catches them, and checks the three things they carry: the stack, the
 * text and an optional error value. caughtPanic is the shared step that turns a raising function
 * into a Panic to inspect. The error classes nest, with an outer error holding its cause, and the
 * tests check both the text this builds and which nestings count as a broken connection.
 */
#include "web/panic.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/stack.hpp"

namespace vostrend::web {
namespace {

// Kept out of line so that it has a stack frame of its own to be found.
[[gnu::noinline]] void raiseFromHere() { raisePanic("raised here"); }

// Forced inline, so this function and its caller share one machine frame. The test expects both
// names, which requires that inlined calls are expanded when the stack is symbolized.
[[gnu::always_inline]] inline void inlinedRaiser() { raisePanic("raised inline"); }
[[gnu::noinline]] void callerOfInlined() { inlinedRaiser(); }

// Returns a copy, because the caught object ends with its handler.
Panic caughtPanic(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const Panic& panic) {
    return panic;
  }
  ADD_FAILURE() << "no panic raised";
  // ADD_FAILURE does not leave the function, and there is no Panic to return, so this throw ends
  // the test.
  throw std::logic_error("no panic");
}

TEST(PanicTest, StackBeginsWithTheRaisingRoutineEvenWhenInlined) {
  struct Case {
    std::function<void()> raise;
    std::vector<std::string> firstFunctions;
  };
  const std::vector<Case> cases = {
      {raiseFromHere, {"raiseFromHere"}},
      {callerOfInlined, {"inlinedRaiser", "callerOfInlined"}},
  };
  for (const auto& c : cases) {
    const Panic panic = caughtPanic(c.raise);
    const auto frames = base::symbolize(panic.stack());
    // Asks for one frame more than the names, as the routine's own caller must be listed too. It
    // also guards the indexing below, which would run past the end of a short list.
    ASSERT_GE(frames.size(), c.firstFunctions.size() + 1);
    for (std::size_t i = 0; i < c.firstFunctions.size(); ++i) {
      EXPECT_NE(frames[i].function.find(c.firstFunctions[i]), std::string::npos)
          << i << ": " << frames[i].function;
    }
    // The functions that raise the panic and record the stack must not show up anywhere in it.
    for (const auto& frame : frames) {
      EXPECT_EQ(frame.function.find("raisePanic"), std::string::npos) << frame.function;
      EXPECT_EQ(frame.function.find("captureStack"), std::string::npos) << frame.function;
    }
  }
}

TEST(PanicTest, ErrorValuePanicKeepsValueAndItsText) {
  const auto value = std::make_shared<SyscallError>("open", ENOENT);
  const Panic panic = caughtPanic([&] { raisePanic(value); });
  // Compares pointers: the panic shares the very object it was raised with, not a copy.
  EXPECT_EQ(panic.value(), value);
  EXPECT_EQ(panic.text(), "open: no such file or directory");
  EXPECT_EQ(caughtPanic([] { raisePanic("plain"); }).value(), nullptr);
}

TEST(PanicTest, ErrorTexts) {
  // One cause is shared by the rows, so they differ only in what the outer error puts before it.
  // With no local address the arrow is left out as well, and with neither address just the network
  // name remains.
  const auto pipe = std::make_shared<SyscallError>("write", EPIPE);
  const std::vector<std::pair<std::shared_ptr<const ErrorValue>, std::string>> cases = {
      {pipe, "write: broken pipe"},
      {std::make_shared<NetOpError>("write", "tcp", "127.0.0.1:9030", "127.0.0.1:5000", pipe),
       "write tcp 127.0.0.1:9030->127.0.0.1:5000: write: broken pipe"},
      {std::make_shared<NetOpError>("dial", "tcp", "", "[::1]:80", pipe),
       "dial tcp [::1]:80: write: broken pipe"},
      {std::make_shared<NetOpError>("accept", "tcp", "", "", pipe),
       "accept tcp: write: broken pipe"},
      {std::make_shared<WrappedError>("flush", pipe), "flush: write: broken pipe"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value->text(), text);
}

// An error that is no system-call error, whatever its text says.
class PlainError : public ErrorValue {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string text() const override { return text_; }

 private:
  std::string text_;
};

TEST(PanicTest, BrokenConnectionOnlyForNetOpErrorsOverBrokenSyscalls) {
  const auto netOp = [](std::shared_ptr<const ErrorValue> cause) {
    return std::make_shared<NetOpError>("write", "tcp", "a:1", "b:2", std::move(cause));
  };
  const auto syscall = [](const char* call, int error) {
    return std::make_shared<SyscallError>(call, error);
  };
  // A network error must be outermost and a system-call error must lie beneath it, with any
  // wrappers between them ignored. The "lower-cased" row has errno 0 and the phrase in its call
  // name, so it matches by text without regard to case. A phrase in a wrapper does not count when
  // the system call failed with EIO.
  const std::vector<std::tuple<std::string, std::shared_ptr<const ErrorValue>, bool>> cases = {
      {"broken pipe", netOp(syscall("write", EPIPE)), true},
      {"reset", netOp(syscall("read", ECONNRESET)), true},
      {"wrapped twice",
       netOp(std::make_shared<WrappedError>(
           "a", std::make_shared<WrappedError>("b", syscall("write", EPIPE)))),
       true},
      {"lower-cased", netOp(syscall("Connection Reset By Peer", 0)), true},
      {"other errno", netOp(syscall("write", ETIMEDOUT)), false},
      {"phrase outside syscall",
       netOp(std::make_shared<WrappedError>("broken pipe", syscall("write", EIO))), false},
      {"no syscall", netOp(std::make_shared<PlainError>("connection reset by peer")), false},
      {"net op wrapped", std::make_shared<WrappedError>("x", netOp(syscall("write", EPIPE))),
       false},
      {"bare syscall", syscall("write", EPIPE), false},
  };
  for (const auto& [name, value, broken] : cases) {
    EXPECT_EQ(isBrokenConnection(caughtPanic([&] { raisePanic(value); })), broken) << name;
  }
  // A panic raised from plain text has no error value, so the same words do not make it a broken
  // connection.
  EXPECT_FALSE(isBrokenConnection(caughtPanic([] { raisePanic("broken pipe"); })));
}

}  // namespace
}  // namespace vostrend::web
