#pragma once
// What this process writes to one of its standard descriptors, for tests of console output.
// While a capture lives the descriptor is a pipe that a thread of the capture drains, so a writer
// never blocks on a full pipe and the console sees a pipe, as under a log collector. Not for
// output of child processes that outlive the capture: they would hold the pipe open.
#include <string>
#include <thread>

namespace vostrend::testing {

class ConsoleCapture {
 public:
  // `fd` is STDOUT_FILENO or STDERR_FILENO; the C streams are flushed on the way in and out.
  explicit ConsoleCapture(int fd);
  ~ConsoleCapture();  // restores the descriptor, if finish() has not
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Whether the descriptor was redirected (a failure is also reported to the test).
  bool ok() const { return saved_ >= 0 || finished_; }
  // Restores the descriptor and gives everything written to it meanwhile; later calls give the
  // same text.
  std::string finish();

 private:
  int fd_;
  int saved_ = -1;
  bool finished_ = false;
  std::thread reader_;
  std::string text_;
};

}  // namespace vostrend::testing
