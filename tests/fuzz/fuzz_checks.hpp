#pragma once
// What the fuzz targets share: stopping on a broken invariant in a way libFuzzer reports, and a
// UTF-8 reader written apart from base/utf8 so that the targets can check the code against it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vostrend::testing {

// Where failure messages go; a target that hands descriptor 2 to the code under test moves it.
inline int failureFd = STDERR_FILENO;

// Bytes outside printable ASCII as \xNN and a backslash doubled, so that a message shows exactly
// what was seen.
inline std::string escaped(std::string_view bytes, std::size_t limit = 4096) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// Writes what broke and the bytes concerned, then traps: libFuzzer saves the input as a crash.
[[noreturn]] inline void fail(std::string_view what, std::string_view bytes = {}) {
  std::string message = "INVARIANT FAILED: ";
  message.append(what);
  if (!bytes.empty()) message.append("\n  bytes: \"").append(escaped(bytes)).append("\"");
  message += '\n';
  for (std::size_t at = 0; at < message.size();) {
    const ssize_t n = ::write(failureFd, message.data() + at, message.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  __builtin_trap();
}

inline void require(bool condition, std::string_view what, std::string_view bytes = {}) {
  if (!condition) fail(what, bytes);
}

// Length of the well-formed UTF-8 sequence at text[at] (Unicode Table 3-7, judged on the decoded
// value: no overlong form, no surrogate, nothing above U+10FFFF), 0 when none starts there.
inline std::size_t utf8SequenceAt(std::string_view text, std::size_t at, char32_t& codePoint) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    codePoint = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    codePoint = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    codePoint = lead & 0x07;
    smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[at + i]);
    if ((c & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (c & 0x3F);
  }
  if (codePoint < smallest || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

inline bool isValidUtf8(std::string_view text) {
  char32_t codePoint;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceAt(text, at, codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

inline void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// A terminal acts on these: C0, DEL and, as UTF-8, the C1 range U+0080..U+009F.
inline bool hasTerminalControl(std::string_view text, bool allowFinalNewline = false) {
  if (allowFinalNewline && !text.empty() && text.back() == '\n') text.remove_suffix(1);
  char32_t codePoint;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceAt(text, at, codePoint);
    if (length == 0) {
      ++at;
      continue;
    }
    if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) return true;
    at += length;
  }
  return false;
}

inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vostrend::testing
