// JSON escaping of the detail body: the output is string content a JSON reader accepts, and it
// reads back as the input with U+FFFD for every byte that starts no well-formed UTF-8 sequence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tests/fuzz/fuzz_checks.hpp"

namespace vostrend::testing {
namespace {

// Reads the four digits at `at` without moving the caller's position; `content` is used for the
// failure message.
std::uint32_t fourHex(std::string_view text, std::size_t at, std::string_view content) {
  require(at + 4 <= text.size(), "truncated \\u escape", content);
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hexDigitValue(text[i]);
    require(digit >= 0, "\\u escape with a non-hexadecimal digit", content);
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A JSON reader's view of string content (RFC 8259): unescaped characters are U+0020 and up
// except '"' and '\'; a surrogate escape must be half of a pair.
std::string readJsonContent(std::string_view content) {
  // Checked once for the whole text, so the loop can copy bytes of multi-byte characters one at a
  // time.
  require(isValidUtf8(content), "escaped text is not valid UTF-8", content);
  std::string out;
  for (std::size_t i = 0; i < content.size();) {
    // Unsigned, since bytes from 0x80 up would be negative in a signed char and fail the 0x20
    // test.
    const unsigned char c = static_cast<unsigned char>(content[i]);
    require(c >= 0x20 && c != '"', "character a JSON string cannot hold raw", content);
    if (c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    require(i + 1 < content.size(), "content ends in a lone backslash", content);
    const char kind = content[i + 1];
    i += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        out += kind;
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        // The other valid escapes continue the outer loop; this one leaves the switch for the code
        // point handling below.
        break;
      default:
        fail("escape JSON does not have", content);
    }
    std::uint32_t value = fourHex(content, i, content);
    i += 4;
    if (value >= 0xD800 && value <= 0xDBFF) {
      require(content.substr(i, 2) == "\\u", "high surrogate without its pair", content);
      const std::uint32_t low = fourHex(content, i + 2, content);
      require(low >= 0xDC00 && low <= 0xDFFF, "high surrogate without its pair", content);
      value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
      // Six characters: the second backslash, its u and four digits.
      i += 6;
    } else {
      // High surrogates were taken above, so any surrogate left here is a low one with nothing
      // before it.
      require(value < 0xDC00 || value > 0xDFFF, "lone low surrogate", content);
    }
    appendUtf8(out, static_cast<char32_t>(value));
  }
  return out;
}

// Builds the expected text from the input with the test's own UTF-8 reader, holding
// base::decodeUtf8 to the same answer at each step, then compares it with what readJsonContent()
// gets out of the escaped form.
void check(std::string_view input) {
  std::string expected;
  char32_t codePoint;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t length = utf8SequenceAt(input, at, codePoint);
    const base::Utf8Char decoded = base::decodeUtf8(input.substr(at));
    // The code points are compared only for a non-zero length, because a failed read yields no
    // character to compare.
    require(decoded.length == length && (length == 0 || decoded.codePoint == codePoint),
            "decodeUtf8 disagrees on the sequence at " + std::to_string(at) + " of", input);
    if (length == 0) {
      // The UTF-8 bytes of U+FFFD. Advancing by one byte gives a replacement per bad byte: the
      // input FF 61 becomes EF BF BD 61.
      expected += "\xef\xbf\xbd";
      ++at;
    } else {
      expected.append(input.substr(at, length));
      at += length;
    }
  }

  const std::string content = base::jsonEscape(input);
  // readJsonContent() accepts these three raw, so their escaping needs a check of its own.
  require(content.find_first_of("<>&") == std::string::npos, "raw < > or & in the content",
          content);
  // These are U+2028 and U+2029, which JSON also allows raw.
  require(content.find("\xe2\x80\xa8") == std::string::npos &&
              content.find("\xe2\x80\xa9") == std::string::npos,
          "raw line separator in the content", content);
  require(readJsonContent(content) == expected, "content does not read back as the input", input);
}

}  // namespace
}  // namespace vostrend::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vostrend::testing::check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
