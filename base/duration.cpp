#include "base/duration.hpp"

namespace vostrend::base {
namespace {

// `value` in units of 10^-precision, written as whole part and up to `precision` decimals, with
// trailing zeros and a bare point dropped.
std::string withDecimals(std::uint64_t value, int precision) {
  std::uint64_t scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  std::string text = std::to_string(value / scale);
  std::uint64_t fraction = value % scale;
  if (fraction != 0) {
    std::string digits(static_cast<std::size_t>(precision), '0');
    for (int i = precision - 1; i >= 0; --i) {
      digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    while (digits.back() == '0') digits.pop_back();
    text += '.';
    text += digits;
  }
  return text;
}

}  // namespace

std::string formatDuration(std::int64_t nanoseconds) {
  if (nanoseconds == 0) return "0s";
  const bool negative = nanoseconds < 0;
  // Unsigned negation keeps the most negative value exact.
  const std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(nanoseconds)
                                   : static_cast<std::uint64_t>(nanoseconds);
  std::string text = negative ? "-" : "";
  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  if (u < kMicro) return text + std::to_string(u) + "ns";
  if (u < kMilli) return text + withDecimals(u, 3) + "\u00b5s";
  if (u < kSecond) return text + withDecimals(u, 6) + "ms";
  const std::uint64_t totalSeconds = u / kSecond;
  const std::uint64_t hours = totalSeconds / 3600;
  const std::uint64_t minutes = totalSeconds / 60 % 60;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  text += withDecimals(u % (60 * kSecond), 9) + "s";
  return text;
}

}  // namespace vostrend::base
