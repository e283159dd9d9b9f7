// Duration text for any number of nanoseconds: one of the shapes 0s, 850ns, 12.3µs, 1.234567ms,
// 1.5s, 1m0s, 1h2m3s, in the unit the size calls for, and exact: it reads back as the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "tests/fuzz/fuzz_checks.hpp"
#include "web/request_logger.hpp"

namespace vostrend::testing {
namespace {

using Wide = unsigned __int128;

// Nanoseconds in one of each unit; they serve both as scale and as the bounds between units.
constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;

// Digits without a leading zero (a lone "0" allowed when `zeroAllowed`); consumes them.
std::uint64_t wholeNumber(std::string_view& text, bool zeroAllowed, std::string_view shown) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  // Requiring n > 0 first makes text[0] on the next line readable. Nineteen digits stay below
  // 10^19, which fits in 64 bits, so the loop further down cannot overflow.
  require(n > 0 && n <= 19, "expected a number", shown);
  require(text[0] != '0' || (n == 1 && zeroAllowed), "number with a leading zero", shown);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i)
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  // Drops just the digits; the caller decides what may follow them.
  text.remove_prefix(n);
  return value;
}

// "whole[.digits]" in units of 10^-precision: at most `precision` digits, the last not zero.
Wide decimal(std::string_view& text, int precision, bool zeroAllowed, std::string_view shown) {
  // The product needs 128 bits: a 19-digit number times 10^9 is far beyond 64.
  Wide scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  Wide value = Wide{wholeNumber(text, zeroAllowed, shown)} * scale;
  // Whatever follows the digits stays in `text`, so callers must still require it to be empty.
  if (text.empty() || text[0] != '.') return value;
  text.remove_prefix(1);
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  // n > 0 refuses a bare "1." and keeps text[n - 1] in range below.
  require(n > 0 && n <= static_cast<std::size_t>(precision), "fraction of the wrong length", shown);
  require(text[n - 1] != '0', "fraction with a trailing zero", shown);
  Wide fraction = 0;
  for (std::size_t i = 0; i < n; ++i)
    fraction = fraction * 10 + static_cast<unsigned>(text[i] - '0');
  // Pads the fraction to full precision: with precision 9, "1.5" gives 5, then 500000000, and the
  // result is 1500000000.
  for (std::size_t i = n; i < static_cast<std::size_t>(precision); ++i) fraction *= 10;
  text.remove_prefix(n);
  return value + fraction;
}

// The magnitude the text stands for, checking its shape and that its unit suits the magnitude.
Wide readMagnitude(std::string_view text, std::string_view shown) {
  // The longer suffixes come first because "ns", "µs" and "ms" also end in "s". "1m0s" does not
  // match "ms", since a digit stands before its s.
  if (text.ends_with("ns")) {
    text.remove_suffix(2);
    const Wide value = wholeNumber(text, false, shown);
    require(text.empty() && value < kMicro, "nanoseconds out of their range", shown);
    return value;
  }
  if (text.ends_with("\u00b5s") || text.ends_with("ms")) {
    const bool micro = text.ends_with("\u00b5s");
    // µ takes two bytes in UTF-8, so "µs" is three bytes long.
    text.remove_suffix(micro ? 3 : 2);
    // The precision is the number of decimal places down to one nanosecond: "12.3µs" gives 12300
    // and "1.234567ms" gives 1234567.
    const Wide value = decimal(text, micro ? 3 : 6, false, shown);
    require(text.empty(), "stray characters", shown);
    // Both bounds matter: "1000µs" is refused because that size must be written as "1ms".
    require(value >= (micro ? kMicro : kMilli) && value < (micro ? kMilli : kSecond),
            "unit does not suit the size", shown);
    return value;
  }
  require(text.ends_with("s"), "no known unit", shown);
  text.remove_suffix(1);
  Wide minutes = 0;
  bool hasMinutes = false;
  if (const std::size_t h = text.find('h'); h != std::string_view::npos) {
    std::string_view hours = text.substr(0, h);
    // Hours are carried as minutes: "1h2m3s" gives 60, then 62, and finally 62 * 60 + 3 = 3723
    // seconds.
    minutes = Wide{wholeNumber(hours, false, shown)} * 60;
    require(hours.empty(), "stray characters before h", shown);
    text.remove_prefix(h + 1);
    require(text.find('m') != std::string_view::npos, "hours without minutes", shown);
  }
  if (const std::size_t m = text.find('m'); m != std::string_view::npos) {
    std::string_view count = text.substr(0, m);
    // Zero may be read here for texts such as "1h0m3s"; the check on `minutes` below refuses
    // "0m3s", where no hours came before.
    const std::uint64_t value = wholeNumber(count, true, shown);
    require(count.empty() && value < 60, "minutes out of their range", shown);
    require(value > 0 || minutes > 0, "zero minutes without hours", shown);
    minutes += value;
    hasMinutes = true;
    text.remove_prefix(m + 1);
  }
  // Seconds may start with 0 only after minutes, as in "1m0s". A lone "0s" fails here, which is
  // why check() deals with zero itself.
  const Wide seconds = decimal(text, 9, hasMinutes, shown);
  require(text.empty(), "stray characters", shown);
  require(seconds < Wide{60} * kSecond, "seconds out of their range", shown);
  require(hasMinutes || seconds >= kSecond, "unit does not suit the size", shown);
  return minutes * 60 * kSecond + seconds;
}

// Formats one value, reads the text back with readMagnitude() and compares, then checks the
// rounding that the log applies to the same value.
void check(std::int64_t nanoseconds) {
  const std::string text = base::formatDuration(nanoseconds);
  if (nanoseconds == 0) {
    require(text == "0s", "zero", text);
    return;
  }
  const bool negative = nanoseconds < 0;
  // Comparing the two booleans catches a missing minus as well as a surplus one.
  require(text.starts_with("-") == negative, "sign", text);
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude 2^63 has no
  // signed counterpart.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(nanoseconds)
                                           : static_cast<std::uint64_t>(nanoseconds);
  // The comparison is made in 128 bits, so a text that stands for a too large number cannot wrap
  // around to the right one.
  require(readMagnitude(std::string_view(text).substr(negative ? 1 : 0), text) == magnitude,
          "text does not read back as " + std::to_string(nanoseconds), text);

  // Above a minute the log drops the fraction of a second.
  const std::int64_t logged = web::logLatency(nanoseconds);
  // Exactly 60 s belongs to the other branch, as do all negative values. 61.25 s must come back as
  // 61 s: 61250000000 - 250000000.
  if (nanoseconds > 60 * static_cast<std::int64_t>(kSecond)) {
    require(logged == nanoseconds - nanoseconds % static_cast<std::int64_t>(kSecond) &&
                base::formatDuration(logged).find('.') == std::string::npos,
            "logged latency above a minute keeps a fraction", text);
  } else {
    require(logged == nanoseconds, "logged latency changed below a minute", text);
  }
}

}  // namespace
}  // namespace vostrend::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The loop below does not run for an empty input, so zero is tested here.
  if (size == 0) vostrend::testing::check(0);
  // Each 8 bytes are one value; a short tail is one value too.
  for (std::size_t at = 0; at < size; at += 8) {
    // Starting from zero gives the bytes that a short tail leaves unset a fixed value, so a run
    // can be repeated.
    std::uint64_t bits = 0;
    // memcpy because `data + at` need not be aligned for a 64-bit read.
    std::memcpy(&bits, data + at, size - at < 8 ? size - at : 8);
    vostrend::testing::check(static_cast<std::int64_t>(bits));
  }
  return 0;
}
