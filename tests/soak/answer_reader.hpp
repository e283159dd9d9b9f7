#pragma once
// Reads one answer of a connection's byte stream at a time, framed the way a client would frame
// it from the head it receives (Content-Length, chunked, or up to the close; no body for HEAD),
// and compares every byte with the expected answer as it arrives, so that a megabyte body is
// never held. The Date value is the one part not compared: only its shape is checked. What it
// does not do: decode bodies or accept an answer that differs from the expected one in framing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/soak/answer_rules.hpp"

namespace vostrend::testing {

class AnswerReader {
 public:
  // Starts on the answer to the next request; `expected` must outlive the answer.
  void start(const ExpectedAnswer& expected);

  // Takes bytes of the current answer and returns how many it used: all of them, or fewer when
  // the answer ended within them (the rest belong to the next answer).
  std::size_t feed(std::string_view bytes);
  // The connection ended: a close-delimited answer is complete; any other is cut short.
  void endOfStream();

  bool active() const noexcept { return expected_ != nullptr; }
  bool complete() const noexcept { return phase_ == Phase::done; }
  // The framing could not be read: nothing after this point of the stream can be placed.
  bool broken() const noexcept { return phase_ == Phase::broken; }
  bool cutShort() const noexcept { return cutShort_; }
  std::uint64_t received() const noexcept { return received_; }
  // Complete, and equal to the expected answer byte for byte (Date value aside).
  bool matches() const noexcept;
  // Where and how the answer differs: expected and received bytes, escaped.
  std::string describe() const;
  // Back to no answer in progress.
  void reset();

 private:
  enum class Phase {
    head,
    length,
    untilClose,
    chunkSize,
    chunkData,
    chunkEnd,
    trailers,
    done,
    broken
  };

  void compare(const char* data, std::size_t size);
  // Checks the length and the Date value of a complete answer.
  void finish();
  void parseHead();
  void fail(std::string why);
  // Takes bytes up to and including a line feed into line_; true when the line is whole.
  bool takeLine(std::string_view bytes, std::size_t& used);

  const ExpectedAnswer* expected_ = nullptr;
  Phase phase_ = Phase::head;
  std::uint64_t remaining_ = 0;  // body or chunk bytes still to come
  std::uint64_t received_ = 0;   // bytes of this answer so far
  std::string head_;             // the head as received, up to its empty line
  std::string line_;             // a chunk-size line, chunk end or trailer line in progress
  char date_[kDateLength] = {};
  std::uint64_t differsAt_ = UINT64_MAX;  // first offset that differs from the expected bytes
  std::string why_;                       // what was wrong there
  std::string gotStart_;                  // the first bytes received, for the report
  std::string gotAtDifference_;           // received bytes from differsAt_ on
  bool cutShort_ = false;
};

// Bytes as C-like text: printable ASCII as is, \r \n \t and \xHH otherwise.
std::string escapeBytes(std::string_view bytes, std::size_t limit);

}  // namespace vostrend::testing
