#pragma once
// Escaping of texts for JSON and for the console, and trimming.
#include <string>
#include <string_view>
#include <vector>

namespace vostrend::base {

// JSON string contents (without the quotes): short forms \t \n \r \" \\ only; other bytes below
// 0x20 and < > & as \u00xx; U+2028/U+2029 escaped; \ufffd for each byte that starts no
// well-formed UTF-8 sequence.
std::string jsonEscape(std::string_view text);

// A double-quoted literal of `text` read as UTF-8, printable characters unchanged, everything
// else as a backslash escape (\a \b \f \n \r \t \v, \xNN, \uNNNN, \UNNNNNNNN), invalid bytes one by
// one as \xNN. Printability above U+00FF comes from the Unicode general categories.
std::string quoteLiteral(std::string_view text);

// The pieces of `text` between the separators, empty ones included: "a//b" -> {"a", "", "b"},
// "" -> {""}. They point into `text`.
std::vector<std::string_view> splitOn(std::string_view text, char separator);

// `text` without the bytes of `blanks` at either end.
std::string_view trimmed(std::string_view text, std::string_view blanks) noexcept;

}  // namespace vostrend::base
