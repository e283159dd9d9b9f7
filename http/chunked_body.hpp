#pragma once
// Reads the framing of a chunked request body as it streams past, holding at most one size line
// or one trailer field at a time: a client cannot make the server buffer more than that, however
// long it talks. Data bytes are skipped, never stored. Each complete size line and trailer field
// is checked by the same HTTP/1 parser that reads request heads, so what counts as malformed is
// exactly what that parser refuses. Trailer fields are checked and dropped; they never join the
// request's header fields.
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vostrend::http {

class ChunkedBodyReader {
 public:
  // The longest size line (with its extensions) or trailer field (with its folded lines) that
  // is taken; a longer one makes the body malformed.
  static constexpr std::size_t kMaxLine = 8 * 1024;

  enum class Status { needMore, complete, malformed };

  // Starts a new body.
  void reset() noexcept;
  // Takes bytes from the front of `data` up to the end of the body; `used` tells how many.
  Status consume(std::string_view data, std::size_t& used);
  // Bytes of the body taken so far: size lines, extensions, data, line ends and trailers alike.
  std::uint64_t bytesTaken() const noexcept { return taken_; }
  // Storage kept for the next body, in bytes.
  std::size_t retainedBytes() const noexcept { return line_.capacity(); }
  // Frees the line storage (after an unusually long line).
  void releaseStorage() noexcept;

 private:
  enum class State {
    sizeLine,     // in a size line, before its CR
    sizeLineLf,   // after the size line's CR
    data,         // in chunk data
    dataCr,       // expecting the CR after chunk data
    dataLf,       // expecting the LF after chunk data
    fieldStart,   // at the start of a trailer line
    fieldLine,    // in a trailer field line, before its CR
    fieldLineLf,  // after a trailer line's CR
    fieldNext,    // a field line ended: a blank or tab next continues it
    lastLf,       // after the CR of the empty line that ends the body
    complete,
    malformed,
  };

  // Checks a complete size line (without its line end); sets the chunk size.
  bool acceptSizeLine();
  // Checks one complete trailer field (its lines, each with its line end).
  bool acceptField();
  bool appendLine(char c);

  State state_ = State::sizeLine;
  std::string line_;
  std::uint64_t remaining_ = 0;  // data bytes left in the current chunk
  std::uint64_t taken_ = 0;
};

}  // namespace vostrend::http
