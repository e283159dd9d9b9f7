// The request log line and its quoting of the path: whatever the bytes, the line is valid UTF-8
// with no control byte before its newline, and the quoted literal reads back as those bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "http/client_address.hpp"
#include "tests/fuzz/fuzz_checks.hpp"
#include "web/request_logger.hpp"

namespace vostrend::testing {
namespace {

// Takes any number of digits up to eight, which exactly fill the 32-bit value; unquote() passes
// two, four or eight.
std::uint32_t hexValue(std::string_view digits, std::string_view literal) {
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = hexDigitValue(c);
    require(digit >= 0, "escape with a non-hexadecimal digit", literal);
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Reads a literal back into bytes. `original` is what was quoted: a \xNN above 0x7F must stand for
// a byte at which no well-formed UTF-8 sequence starts there.
std::string unquote(std::string_view literal, std::string_view original) {
  // The size check comes first so that a single quote character does not count as both the opening
  // and the closing one.
  require(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"',
          "literal is not enclosed in quotes", literal);
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inner.size();) {
    const char c = inner[i];
    require(c != '"', "unescaped quote inside the literal", literal);
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // Catches a closing quote that is itself escaped: the literal "\" has a single backslash as
    // its inner text.
    require(i + 1 < inner.size(), "literal ends in a lone backslash", literal);
    const char kind = inner[i + 1];
    i += 2;
    // Set by the three numeric escapes alone; the simple ones continue the outer loop before it is
    // used.
    std::size_t digits = 0;
    switch (kind) {
      case '"':
      case '\\':
        out += kind;
        continue;
      case 'a':
        out += '\a';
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
      case 'v':
        out += '\v';
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        fail("unknown escape in the literal", literal);
    }
    require(i + digits <= inner.size(), "truncated escape", literal);
    const std::uint32_t value = hexValue(inner.substr(i, digits), literal);
    i += digits;
    if (kind == 'x') {
      // While everything so far has read back correctly, out.size() is the index in `original` of
      // the byte about to be written. For the input C3 A9 (é), \xc3 is refused because a two-byte
      // sequence starts at index 0; for a stray FF it is accepted. If `out` is already as long as
      // the original there is no byte to look up, and the caller's comparison fails.
      if (value >= 0x80 && out.size() < original.size()) {
        char32_t ignored;
        require(utf8SequenceAt(original, out.size(), ignored) == 0,
                "a byte of a well-formed character was written as \\x", literal);
      }
      out += static_cast<char>(value);
      continue;
    }
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so they must not reach
    // appendUtf8().
    require(value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF), "escape names no character",
            literal);
    require(kind != 'U' || value > 0xFFFF, "\\U used for a character below U+10000", literal);
    appendUtf8(out, static_cast<char32_t>(value));
  }
  return out;
}

// Checks a literal on its own, without the log line around it, so that a failure here points at
// the quoting and not at the line format.
void checkQuoted(std::string_view text) {
  const std::string literal = base::quoteLiteral(text);
  require(isValidUtf8(literal), "literal is not valid UTF-8", literal);
  require(!hasTerminalControl(literal), "literal holds a control character", literal);
  // Looks for the encoded bytes of both separators, because the literal is a byte string.
  for (const char32_t separator : {U'\u2028', U'\u2029'}) {
    std::string raw;
    appendUtf8(raw, separator);
    require(literal.find(raw) == std::string::npos, "raw line separator in the literal", literal);
  }
  require(unquote(literal, text) == text, "literal does not read back as the input", text);
}

// The 77 characters that HTTP allows in a token, and so in a method name.
constexpr std::string_view kTokenChars =
    "!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The parser only lets token characters into a method.
std::string tokenFrom(std::string_view bytes) {
  // Folds each byte into the table by remainder, so any input gives a valid method: byte 0 and
  // byte 77 both become '!'.
  std::string method;
  for (const char c : bytes)
    method += kTokenChars[static_cast<unsigned char>(c) % kTokenChars.size()];
  return method.empty() ? "GET" : method;
}

// The client column as the server fills it: the client's IP of a peer address, zoned or not.
std::string clientFrom(FuzzedDataProvider& provider) {
  // One bit of the input picks IPv4 or IPv6, so both forms are reached.
  if (provider.ConsumeBool()) {
    return http::clientIp(boost::asio::ip::address_v4(provider.ConsumeIntegral<std::uint32_t>()));
  }
  boost::asio::ip::address_v6::bytes_type bytes{};
  for (auto& byte : bytes) byte = provider.ConsumeIntegral<unsigned char>();
  // Scope 0 means no zone; 1 and 2 give a zoned address. checkLine() allows no '%' in the result,
  // so a zone must not show in it.
  return http::clientIp(
      boost::asio::ip::address_v6(bytes, provider.ConsumeIntegralInRange<unsigned>(0, 2)));
}

// Fills a log entry from the input, formats it and checks the whole line. The order of the reads
// decides which input bytes land in which field, so changing it gives saved inputs another
// meaning.
void checkLine(FuzzedDataProvider& provider) {
  web::LogEntry entry;
  // A fixed time keeps the line a function of the input alone.
  entry.timestamp = "2023/11/07 - 09:05:03";
  entry.status = provider.ConsumeIntegralInRange(100, 999);
  entry.latencyNs = web::logLatency(provider.ConsumeIntegral<std::int64_t>());
  entry.client = clientFrom(provider);
  // Digits, lower-case hex letters, dots and colons are enough for both address families; no quote
  // can get in before the path this way.
  require(entry.client.find_first_not_of("0123456789abcdef.:") == std::string::npos,
          "client address holds more than an address", entry.client);
  entry.method = tokenFrom(provider.ConsumeRandomLengthString(16));
  entry.rawQuery = provider.ConsumeRandomLengthString(256);
  // Must stay the last read, as it takes all that is left of the input.
  entry.path = provider.ConsumeRemainingBytesAsString();

  const std::string line = web::formatLogEntry(entry, false);
  require(line.starts_with(web::kLogLabel), "line does not start with the label", line);
  // The first newline found must also be the last character, so the line holds exactly one.
  require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
          "the request took more or less than one line", line);
  require(isValidUtf8(line), "line is not valid UTF-8", line);
  require(!hasTerminalControl(line, true), "line holds a control character", line);
  // Nothing before the literal holds a quote: the first one opens it.
  const std::size_t open = line.find('"');
  require(open != std::string::npos, "line has no quoted path", line);
  // Runs from the opening quote up to the newline, which is left out. unquote() wants a quote at
  // the end, so nothing may follow the path on the line.
  const std::string_view literal = std::string_view(line).substr(open, line.size() - 1 - open);
  // The question mark appears only with a non-empty query: path "/a" with query "b" is shown as
  // /a?b, without one as /a.
  const std::string shown = entry.rawQuery.empty() ? entry.path : entry.path + "?" + entry.rawQuery;
  require(unquote(literal, shown) == shown, "the line's path does not read back", line);
}

}  // namespace
}  // namespace vostrend::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostrend::testing;
  // The same bytes are used twice: first raw as a text to quote, then as the source of the fields
  // of a log entry.
  checkQuoted(std::string_view(reinterpret_cast<const char*>(data), size));
  FuzzedDataProvider provider(data, size);
  checkLine(provider);
  return 0;
}
