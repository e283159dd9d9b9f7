#pragma once
// Hexadecimal digits for every text the process writes: one table of each case, and the digits
// of a number without leading zeros. Nothing here allocates or locks, so a signal handler may
// use it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vostrend::base {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The lower-case digits of a value, most significant first, "0" for zero; no "0x".
class HexDigits {
 public:
  constexpr explicit HexDigits(std::uintptr_t value) noexcept {
    do {
      digits_[--begin_] = kLowerHexDigits[value & 0xF];
      value >>= 4;
    } while (value != 0);
  }
  constexpr std::string_view view() const noexcept {
    return std::string_view(digits_ + begin_, sizeof digits_ - begin_);
  }

 private:
  char digits_[2 * sizeof(std::uintptr_t)] = {};
  std::size_t begin_ = sizeof digits_;
};

}  // namespace vostrend::base
