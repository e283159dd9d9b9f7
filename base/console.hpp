#pragma once
// Console streams. Each text goes to its stream whole: one write(2) where the stream takes it at
// once, and no other text of this process between its pieces otherwise, so concurrent texts
// never interleave; texts of one stream are written in the order they were handed over.
//
// A writer waits for its turn (another text is being written) and for a stream that cannot take
// more bytes (a pipe nobody reads, say) through the ConsoleWaiter of the task running on its
// thread: a coroutine scheduler installs one so that only the waiting task is suspended, never
// the thread. Without one the thread itself waits.
//
// A reader gone at standard output or standard error ends the process by SIGPIPE, whatever
// disposition SIGPIPE had. Other write failures are ignored.
#include <string_view>

namespace vostrend::base {

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// Exhausted memory is no panic: one line on standard error, then exit status 2.
[[noreturn]] void exitOutOfMemory();

// How the task running on a thread waits inside a console write.
class ConsoleWaiter {
 public:
  virtual ~ConsoleWaiter() = default;
  // Returns once `fd` can take more bytes, or has failed.
  virtual void waitWritable(int fd) = 0;
  // Returns once wake() has been called for this wait; wake() may come from any thread, and
  // comes after waitTurn() was entered or is about to be.
  virtual void waitTurn() = 0;
  virtual void wake() = 0;
};

// Installs the waiter of the task that runs on this thread from now on (null: the thread waits).
void setConsoleWaiter(ConsoleWaiter* waiter) noexcept;
ConsoleWaiter* consoleWaiter() noexcept;

// Sets the calling thread's waiter for the life of the object and restores the previous one.
class ConsoleWaiterScope {
 public:
  explicit ConsoleWaiterScope(ConsoleWaiter* waiter) noexcept : saved_(consoleWaiter()) {
    setConsoleWaiter(waiter);
  }
  ~ConsoleWaiterScope() { setConsoleWaiter(saved_); }
  ConsoleWaiterScope(const ConsoleWaiterScope&) = delete;
  ConsoleWaiterScope& operator=(const ConsoleWaiterScope&) = delete;

 private:
  ConsoleWaiter* saved_;
};

}  // namespace vostrend::base
