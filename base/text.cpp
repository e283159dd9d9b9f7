/*
 * Escapes text for JSON strings and for quoted literals, and splits and trims views. Both escapers
 * work on a shrinking view: takePlainRun copies the bytes that need no change, then one byte or
 * decoded character is handled and dropped from the front. Where decodeUtf8 gives length 0, one
 * byte is consumed, so the loops advance on malformed input too. splitOn and trimmed return views
 * into the caller's text, which must outlive them.
 */
#include "base/text.hpp"

#include <utf8proc.h>

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace vostrend::base {
namespace {

// Writes exactly `digits` digits, highest first, zero-padded: 0x1f with 4 digits starts at shift
// 12 and gives "001f".
void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kLowerHexDigits[(value >> shift) & 0xF];
  }
}

bool isPrintable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp <= 0x7E;
  // Leaves out the C1 controls, the no-break space (0xA0) and the soft hyphen (0xAD), which a
  // reader could not see.
  if (cp <= 0xFF) return cp >= 0xA1 && cp != 0xAD;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  // Relies on the order of utf8proc's enum: letters, marks, numbers, punctuation and symbols run
  // from LU to SO, with unassigned before them and separators and controls after.
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

bool isPlainJsonByte(unsigned char b) {
  // Holding back <, > and & keeps the output from forming HTML markup; 0x7f passes, since JSON
  // allows it raw.
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
}

bool isPlainQuotedByte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"' && b != '\\'; }

// Appends the run of bytes at the front of `text` that `isPlain` lets through as they are, and
// drops it from `text`; false when there is none.
template <typename IsPlain>
bool takePlainRun(std::string& out, std::string_view& text, IsPlain isPlain) {
  std::size_t plain = 0;
  while (plain < text.size() && isPlain(static_cast<unsigned char>(text[plain]))) ++plain;
  if (plain == 0) return false;
  out.append(text.substr(0, plain));
  text.remove_prefix(plain);
  return true;
}

}  // namespace

std::string jsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // A run of ASCII that needs no escape goes through in one append.
    if (takePlainRun(out, text, isPlainJsonByte)) continue;
    const unsigned char b = static_cast<unsigned char>(text.front());
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            appendHex(out, b, 2);
          } else {
            out += static_cast<char>(b);
          }
      }
      text.remove_prefix(1);
      continue;
    }
    const Utf8Char c = decodeUtf8(text);
    if (c.length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    // Legal in JSON, but older JavaScript treats these two as line ends inside a string literal.
    if (c.codePoint == 0x2028 || c.codePoint == 0x2029) {
      out += "\\u";
      appendHex(out, c.codePoint, 4);
    } else {
      out.append(text.substr(0, c.length));
    }
    text.remove_prefix(c.length);
  }
  return out;
}

std::string quoteLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    // Printable ASCII other than the quote and the backslash stands for itself.
    if (takePlainRun(out, text, isPlainQuotedByte)) continue;
    const Utf8Char c = decodeUtf8(text);
    if (c.length == 0) {
      // The byte's value survives, so 0xff gives \xff, where jsonEscape puts a replacement
      // character.
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text.front()), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t cp = c.codePoint;
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (isPrintable(cp)) {
      out.append(text.substr(0, c.length));
    } else {
      switch (cp) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            appendHex(out, cp, 2);
          } else if (cp <= 0xFFFF) {
            out += "\\u";
            appendHex(out, cp, 4);
          } else {
            out += "\\U";
            appendHex(out, cp, 8);
          }
      }
    }
    text.remove_prefix(c.length);
  }
  out += '"';
  return out;
}

std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t end = text.find(separator);
    // With no separator left, end is npos and substr takes the rest. "a,,b" gives "a", "" and "b";
    // empty text gives one empty piece.
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

std::string_view trimmed(std::string_view text, std::string_view blanks) noexcept {
  const std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  // A non-blank character exists by now, so the last position is valid: " a b " has begin 1 and
  // last 3, hence length 3.
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

}  // namespace vostrend::base
