#pragma once
// Reading a whole file into a buffer of a size known beforehand, repeating calls that a signal
// interrupts.
#include <cstddef>
#include <span>

namespace vostrend::base {

struct ReadResult {
  std::size_t filled = 0;  // bytes at the start of the buffer that hold content
  int error = 0;           // errno of a failed read, 0 when none failed
};

// Reads until the buffer is full or a read delivers no byte (the end of the file, no failure).
ReadResult readUntilFull(int fd, std::span<char> buffer);

}  // namespace vostrend::base
