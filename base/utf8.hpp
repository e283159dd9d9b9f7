#pragma once
// Decoding of one UTF-8 sequence, well-formed as the Unicode standard defines it (Table 3-7):
// encoded surrogates, overlong forms, values above U+10FFFF and truncated sequences are not.
#include <cstddef>
#include <string_view>

namespace vostrend::base {

struct Utf8Char {
  char32_t codePoint = 0;
  std::size_t length = 0;  // bytes of the sequence; 0 when no well-formed sequence starts here
};

// The sequence at the start of `text` (which must not be empty).
Utf8Char decodeUtf8(std::string_view text);

}  // namespace vostrend::base
