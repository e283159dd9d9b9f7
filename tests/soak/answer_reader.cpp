/*
 * Reads one HTTP/1.x answer from a byte stream cut into arbitrary pieces, finds its end from its
 * own framing and compares it with an expected answer on the way. start() sets the expectation,
 * feed() moves through the phases of head, body and trailers and passes what it consumes to
 * compare(), and finish() gives the verdict once the end is known. endOfStream() completes an
 * answer that is framed by the close of the connection. A difference in content does not stop the
 * reading, so the end of the answer is still found; unreadable framing does.
 */
#include "tests/soak/answer_reader.hpp"

#include <algorithm>
#include <cstring>

namespace vostrend::testing {
namespace {

// Bounds on what is buffered for a head or a framing line, so that an answer without a line end
// cannot grow them forever.
constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr std::size_t kLineLimit = 1024;
constexpr std::size_t kCapture = 256;
// Stands for "no difference yet" in differsAt_ and for "no Content-Length" in parseHead().
constexpr std::uint64_t kNone = UINT64_MAX;

// Setting bit 0x20 folds ASCII case: 'C' (0x43) and 'c' (0x63) both give 0x63. The sizes are
// compared first, so std::equal does not run past the end of b.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// A negative result marks the end of the digits in a chunk size line.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Keeps a pointer to `expected`, which must therefore outlive the reading and any later
// describe(). The pointer is set after reset(), which clears it.
void AnswerReader::start(const ExpectedAnswer& expected) {
  reset();
  expected_ = &expected;
}

// date_ keeps its old content: finish() looks at it only when all expected bytes have arrived, and
// by then compare() has overwritten it.
void AnswerReader::reset() {
  expected_ = nullptr;
  phase_ = Phase::head;
  remaining_ = 0;
  received_ = 0;
  head_.clear();
  line_.clear();
  differsAt_ = kNone;
  why_.clear();
  gotStart_.clear();
  gotAtDifference_.clear();
  cutShort_ = false;
}

bool AnswerReader::matches() const noexcept { return complete() && differsAt_ == kNone; }

// Ends the reading for good, but an earlier difference keeps its place and reason, as it is the
// likelier cause of the broken framing.
void AnswerReader::fail(std::string why) {
  phase_ = Phase::broken;
  if (differsAt_ == kNone) {
    differsAt_ = received_;
    why_ = std::move(why);
  }
}

// Must get all consumed bytes once and in order, because received_ is the position in the expected
// answer. After the first difference it only counts and keeps a sample for describe().
void AnswerReader::compare(const char* data, std::size_t size) {
  if (gotStart_.size() < kCapture) {
    gotStart_.append(data, std::min(size, kCapture - gotStart_.size()));
  }
  const std::uint64_t at = received_;
  received_ += size;
  if (differsAt_ != kNone) {
    if (gotAtDifference_.size() < kCapture) {
      gotAtDifference_.append(data, std::min(size, kCapture - gotAtDifference_.size()));
    }
    return;
  }
  const std::string& want = expected_->bytes;
  const std::size_t dateAt = expected_->dateAt;
  std::size_t i = 0;
  while (i < size) {
    const std::uint64_t pos = at + i;
    if (pos >= want.size()) {
      differsAt_ = pos;
      why_ = "more bytes than expected";
      break;
    }
    // The Date value changes from answer to answer, so it is collected instead of compared and
    // finish() checks its form. It may arrive in pieces: with dateAt 100, a piece covering 90 to
    // 109 has 90 to 99 compared and the rest stored from date_[0] on.
    if (dateAt != std::string::npos && pos >= dateAt && pos < dateAt + kDateLength) {
      const std::size_t n = std::min<std::size_t>(size - i, dateAt + kDateLength - pos);
      std::memcpy(date_ + (pos - dateAt), data + i, n);
      i += n;
      continue;
    }
    // Before the date, the comparison stops where the date begins; behind it, or without one, it
    // runs to the end of the expected bytes.
    const std::size_t end = dateAt != std::string::npos && pos < dateAt ? dateAt : want.size();
    const std::size_t n = std::min<std::size_t>(size - i, end - pos);
    const char* expected = want.data() + pos;
    if (std::memcmp(expected, data + i, n) != 0) {
      // Needs no bound, as memcmp has just shown a difference within these n bytes.
      std::size_t k = 0;
      while (expected[k] == data[i + k]) ++k;
      differsAt_ = pos + k;
      why_ = "bytes differ";
      i += k;
      break;
    }
    i += n;
  }
  // Reached with a difference only if this call found it; i then stands on the first byte that
  // differs, so the sample starts there.
  if (differsAt_ != kNone) gotAtDifference_.append(data + i, std::min(size - i, kCapture));
}

// Gathers one line in line_ across calls and returns true once its line feed is in. False means
// either that more bytes are needed or that the line was too long; callers leave the switch in
// both cases, and the loop in feed() looks at the phase. The caller clears line_ before the next
// line.
bool AnswerReader::takeLine(std::string_view bytes, std::size_t& used) {
  const std::size_t feed = bytes.find('\n');
  const std::size_t take = feed == std::string_view::npos ? bytes.size() : feed + 1;
  if (line_.size() + take > kLineLimit) {
    compare(bytes.data(), take);
    used += take;
    fail("framing line longer than 1 KiB");
    return false;
  }
  line_.append(bytes.data(), take);
  compare(bytes.data(), take);
  used += take;
  return feed != std::string_view::npos;
}

// Needs head_ to end with the blank line, as feed() ensures; the searches for "\r\n" rely on it
// and do not test for failure. Picks the phase that follows the head.
void AnswerReader::parseHead() {
  const std::string_view head = head_;
  // In "HTTP/1.1 200" the minor version is at index 7, the space at 8 and the status at 9 to 11,
  // hence at least 12 characters.
  if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ') {
    fail("no status line");
    return;
  }
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') {
      fail("no status code");
      return;
    }
    status = status * 10 + (head[i] - '0');
  }
  bool chunked = false;
  std::uint64_t length = kNone;
  std::size_t at = head.find("\r\n") + 2;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = field.find(':');
    // The blank line at the end of the head also comes by here, as an empty field.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    if (equalsIgnoreCase(name, "Transfer-Encoding")) {
      // Looks at the end of the value, so "gzip, chunked" counts as chunked too.
      chunked = value.size() >= 7 && equalsIgnoreCase(value.substr(value.size() - 7), "chunked");
    } else if (equalsIgnoreCase(name, "Content-Length")) {
      std::uint64_t n = 0;
      // Eighteen digits stay below 10^18, so the sum cannot overflow or collide with kNone.
      if (value.empty() || value.size() > 18) {
        fail("unreadable Content-Length");
        return;
      }
      for (char c : value) {
        if (c < '0' || c > '9') {
          fail("unreadable Content-Length");
          return;
        }
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      length = n;
    }
  }
  // The order decides: an answer without a body ends here whatever its headers say, as a 304 may
  // carry a Content-Length, and chunked framing wins over a length.
  if (expected_->bodyless || (status >= 100 && status < 200) || status == 204 || status == 304) {
    phase_ = Phase::done;
  } else if (chunked) {
    phase_ = Phase::chunkSize;
  } else if (length != kNone) {
    remaining_ = length;
    // A zero length must end the answer at once: the length phase would wait for another byte
    // before it noticed.
    phase_ = length == 0 ? Phase::done : Phase::length;
  } else {
    phase_ = Phase::untilClose;
  }
}

// Returns how many bytes belonged to this answer; the caller keeps the rest, which may start the
// next one. Each round handles one phase step and the loop condition decides whether to go on.
std::size_t AnswerReader::feed(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && phase_ != Phase::done && phase_ != Phase::broken) {
    const std::string_view rest = bytes.substr(used);
    switch (phase_) {
      case Phase::head: {
        const std::size_t before = head_.size();
        head_.append(rest.data(), std::min(rest.size(), kHeadLimit));
        // Starts three bytes back because the blank line may be split between two pieces, with up
        // to three of its four bytes already in head_.
        const std::size_t end = head_.find("\r\n\r\n", before < 3 ? 0 : before - 3);
        if (end == std::string::npos) {
          compare(rest.data(), head_.size() - before);
          used += head_.size() - before;
          if (head_.size() > kHeadLimit) fail("head longer than 64 KiB");
          break;
        }
        // The part of this piece that belongs to the head. With 100 bytes held before and the
        // blank line starting at 98, that is 98 + 4 - 100 = 2; the resize drops body bytes
        // appended along with it.
        const std::size_t take = end + 4 - before;
        head_.resize(end + 4);
        compare(rest.data(), take);
        used += take;
        parseHead();
        break;
      }
      case Phase::length:
      case Phase::chunkData: {
        // The minimum is taken in 64 bits, since remaining_ may exceed what size_t holds; the
        // result fits because it is at most rest.size().
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
        compare(rest.data(), n);
        used += n;
        remaining_ -= n;
        if (remaining_ == 0) {
          line_.clear();
          phase_ = phase_ == Phase::length ? Phase::done : Phase::chunkEnd;
        }
        break;
      }
      case Phase::untilClose:
        compare(rest.data(), rest.size());
        used += rest.size();
        break;
      case Phase::chunkSize: {
        if (!takeLine(rest, used)) break;
        std::uint64_t size = 0;
        std::size_t digits = 0;
        // Fifteen hex digits keep the size below 2^60; a sixteenth ends up in `after` and fails
        // the line. "1a" gives 1 * 16 + 10 = 26.
        while (digits < line_.size() && hexValue(line_[digits]) >= 0 && digits < 15) {
          size = size * 16 + static_cast<std::uint64_t>(hexValue(line_[digits]));
          ++digits;
        }
        const char after = digits < line_.size() ? line_[digits] : '\0';
        // A semicolon starts a chunk extension, which is skipped. The line must still end in CR
        // LF, not in a bare line feed.
        if (digits == 0 || (after != '\r' && after != ';') || line_.size() < 2 ||
            line_[line_.size() - 2] != '\r') {
          fail("unreadable chunk size line");
          break;
        }
        line_.clear();
        remaining_ = size;
        // The chunk of size 0 is the last one; only trailers and a blank line follow.
        phase_ = size == 0 ? Phase::trailers : Phase::chunkData;
        break;
      }
      case Phase::chunkEnd:
        if (!takeLine(rest, used)) break;
        if (line_ != "\r\n") {
          fail("chunk data not followed by CRLF");
          break;
        }
        line_.clear();
        phase_ = Phase::chunkSize;
        break;
      case Phase::trailers:
        if (!takeLine(rest, used)) break;
        // The blank line ends the answer; other lines are trailer fields, compared but not
        // interpreted.
        if (line_ == "\r\n") {
          phase_ = Phase::done;
        } else {
          line_.clear();
        }
        break;
      case Phase::done:
      case Phase::broken:
        break;
    }
  }
  // Runs again if feed() is called after the end, with the same outcome, as finish() depends only
  // on state that no longer changes.
  if (phase_ == Phase::done) finish();
  return used;
}

// A close is the regular end only for a body without other framing. In any other unfinished phase
// the answer counts as cut short and stays incomplete.
void AnswerReader::endOfStream() {
  if (phase_ == Phase::untilClose) {
    phase_ = Phase::done;
    finish();
  } else if (phase_ != Phase::done && phase_ != Phase::broken) {
    cutShort_ = true;
  }
}

void AnswerReader::finish() {
  if (differsAt_ != kNone) return;
  // With no difference so far, what arrived is a prefix of the expected bytes, so unequal sizes
  // mean that it is too short.
  if (received_ != expected_->bytes.size()) {
    differsAt_ = received_;
    why_ = "answer ends early";
    return;
  }
  const std::size_t dateAt = expected_->dateAt;
  if (dateAt != std::string::npos && !looksLikeHttpDate(std::string_view(date_, kDateLength))) {
    differsAt_ = dateAt;
    why_ = "Date value malformed";
  }
}

std::string AnswerReader::describe() const {
  if (expected_ == nullptr) return "no answer in progress\n";
  const std::string& want = expected_->bytes;
  std::string out =
      "expected " + std::to_string(want.size()) + " bytes, got " + std::to_string(received_);
  if (cutShort_) out += " before the connection ended";
  if (differsAt_ != kNone)
    out += "; first difference at byte " + std::to_string(differsAt_) + ": " + why_;
  out += "\n    expected: " + escapeBytes(want, kCapture);
  out += "\n    got:      " + escapeBytes(gotStart_, kCapture);
  // A difference within the first 256 bytes already shows in the two extracts above, so these
  // lines are added only for later ones.
  if (differsAt_ != kNone && differsAt_ >= kCapture) {
    // When more bytes came than expected, the difference lies at or past the end of `want`; the
    // minimum keeps substr() from throwing.
    const std::size_t from =
        static_cast<std::size_t>(std::min<std::uint64_t>(differsAt_, want.size()));
    out += "\n    expected at " + std::to_string(differsAt_) + ": " +
           escapeBytes(std::string_view(want).substr(from), 64);
    out += "\n    got at " + std::to_string(differsAt_) + ":      " +
           escapeBytes(gotAtDifference_, 64);
  }
  return out + "\n";
}

// `limit` counts input bytes, not output characters: a byte may take four, as in \x00. Backslashes
// are doubled so that a real one cannot be mistaken for an escape.
std::string escapeBytes(std::string_view bytes, std::size_t limit) {
  std::string out;
  const std::size_t shown = std::min(bytes.size(), limit);
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  if (bytes.size() > shown) out += "...(+" + std::to_string(bytes.size() - shown) + " bytes)";
  return out;
}

}  // namespace vostrend::testing
