/*
 * Finds the end of a chunked request body by stepping a state machine over the pieces as they
 * arrive. consume() gathers a size line or trailer field in line_; once it is whole,
 * acceptSizeLine() or acceptField() puts it behind a fixed request head and has a fresh Beast
 * parser judge it. The size found goes into remaining_, which sends consume() into skipping data
 * or, at zero, on to the trailers. Progress lives in members, so a body may be split at any byte.
 * The complete and malformed states are final until reset().
 */
#include "http/chunked_body.hpp"

#include <boost/beast/http/error.hpp>

namespace vostrend::http {

namespace {

namespace beasthttp = boost::beast::http;

// A request head that announces a chunked body: what follows it is read as that body.
constexpr std::string_view kChunkedHead = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";

// Parses a few framing lines after kChunkedHead; remembers the size of the first chunk.
class FramingCheck final : public beasthttp::basic_parser<true> {
 public:
  FramingCheck() {
    header_limit(kChunkedHead.size() + 1);
    // A large chunk size must not be refused for exceeding the parser's default body limit.
    body_limit(boost::none);
  }
  std::uint64_t firstSize = 0;
  bool sawChunk() const noexcept { return seen_; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(beasthttp::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int, string_view, int, error_code& ec) override {
    ec = beasthttp::error::bad_method;
  }
  void on_field_impl(beasthttp::field, string_view, string_view, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t size, string_view, error_code&) override {
    if (!seen_) firstSize = size;
    seen_ = true;
  }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
  bool seen_ = false;
};

// Both failed and complete are false when the bytes are good but unfinished: "5\r\n" gives
// sawChunk with size 5 while the parser still waits for data.
struct FramingVerdict {
  bool failed = false;     // the parser refused the bytes
  bool complete = false;   // the body ended exactly at the end of the bytes
  bool sawChunk = false;   // a chunk header was parsed
  std::uint64_t size = 0;  // the first chunk's size
};

// Feeds kChunkedHead and `framing` to a fresh parser.
FramingVerdict checkFraming(std::string_view framing) {
  std::string text;
  text.reserve(kChunkedHead.size() + framing.size());
  text.append(kChunkedHead);
  text.append(framing);
  FramingCheck parser;
  // Without this, put() would stop after the head and leave the framing unread.
  parser.eager(true);
  boost::system::error_code ec;
  const std::size_t used = parser.put(boost::asio::buffer(text.data(), text.size()), ec);
  FramingVerdict verdict;
  verdict.failed = ec && ec != beasthttp::error::need_more;
  verdict.complete = !ec && parser.is_done() && used == text.size();
  verdict.sawChunk = parser.sawChunk();
  verdict.size = parser.firstSize;
  return verdict;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void ChunkedBodyReader::reset() noexcept {
  state_ = State::sizeLine;
  line_.clear();
  remaining_ = 0;
  taken_ = 0;
}

// Swaps, because clear() would keep the capacity. Any partly gathered line is lost, so this
// belongs between bodies.
void ChunkedBodyReader::releaseStorage() noexcept { std::string().swap(line_); }

bool ChunkedBodyReader::appendLine(char c) {
  if (line_.size() >= kMaxLine) return false;
  line_.push_back(c);
  return true;
}

// A line "1a" is checked as "1a\r\n" and sets remaining_ to 26. A line "0" shows no chunk yet, so
// a second line end is added and "0\r\n\r\n" must parse as a whole, empty-trailered body.
bool ChunkedBodyReader::acceptSizeLine() {
  line_ += "\r\n";
  const FramingVerdict verdict = checkFraming(line_);
  if (verdict.failed) return false;
  if (verdict.sawChunk && verdict.size > 0) {
    remaining_ = verdict.size;
    return true;
  }
  // The parser takes the last chunk's line only together with the end of its trailers.
  line_ += "\r\n";
  const FramingVerdict last = checkFraming(line_);
  if (!last.complete || last.size != 0) return false;
  remaining_ = 0;
  return true;
}

// Poses the field as the only trailer of an empty body: "X: 1\r\n" is checked as "0\r\nX:
// 1\r\n\r\n". The parser must use up every byte.
bool ChunkedBodyReader::acceptField() {
  line_.insert(0, "0\r\n");
  line_ += "\r\n";
  return checkFraming(line_).complete;
}

ChunkedBodyReader::Status ChunkedBodyReader::consume(std::string_view data, std::size_t& used) {
  std::size_t i = 0;
  // The offending byte is not counted: `used` stops just before it.
  auto fail = [&] {
    state_ = State::malformed;
    used = i;
    taken_ += i;
    return Status::malformed;
  };
  while (i < data.size() && state_ != State::complete && state_ != State::malformed) {
    const char c = data[i];
    switch (state_) {
      case State::sizeLine:
        if (c == '\r') {
          state_ = State::sizeLineLf;
        } else if (!appendLine(c)) {
          return fail();
        }
        ++i;
        break;
      case State::sizeLineLf:
        if (c != '\n' || !acceptSizeLine()) return fail();
        ++i;
        line_.clear();
        state_ = remaining_ > 0 ? State::data : State::fieldStart;
        break;
      case State::data: {
        // Skips as much as this piece holds: with 10 bytes left and 4 at hand, remaining_ drops to
        // 6 and the state stays.
        const std::uint64_t n = std::min<std::uint64_t>(remaining_, data.size() - i);
        remaining_ -= n;
        i += static_cast<std::size_t>(n);
        if (remaining_ == 0) state_ = State::dataCr;
        break;
      }
      case State::dataCr:
        if (c != '\r') return fail();
        ++i;
        state_ = State::dataLf;
        break;
      case State::dataLf:
        if (c != '\n') return fail();
        ++i;
        state_ = State::sizeLine;
        break;
      // A field can be judged only once the next line's first byte is seen, since a blank there
      // extends it. That byte is not consumed here, so the state chosen next reads it again.
      case State::fieldNext:
        if (isBlank(c)) {
          // A folded line continues the field.
          state_ = State::fieldLine;
          break;
        }
        if (!acceptField()) return fail();
        line_.clear();
        state_ = State::fieldStart;
        [[fallthrough]];
      case State::fieldStart:
        if (c == '\r') {
          state_ = State::lastLf;
          ++i;
          break;
        }
        state_ = State::fieldLine;
        break;
      case State::fieldLine:
        if (!appendLine(c)) return fail();
        if (c == '\r') state_ = State::fieldLineLf;
        ++i;
        break;
      case State::fieldLineLf:
        if (c != '\n' || !appendLine(c)) return fail();
        ++i;
        state_ = State::fieldNext;
        break;
      case State::lastLf:
        if (c != '\n') return fail();
        ++i;
        state_ = State::complete;
        break;
      case State::complete:
      case State::malformed:
        break;
    }
  }
  used = i;
  taken_ += i;
  if (state_ == State::malformed) return Status::malformed;
  return state_ == State::complete ? Status::complete : Status::needMore;
}

}  // namespace vostrend::http
