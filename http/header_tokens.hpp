#pragma once
// Small ASCII helpers for header names and comma-separated header values.
#include <string>
#include <string_view>

namespace vostrend::http {

bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept;

// Blanks and tabs removed at both ends.
std::string_view trimBlanks(std::string_view text) noexcept;

// Whether the comma-separated list `value` holds `token` (compared without regard to case).
bool hasToken(std::string_view value, std::string_view token) noexcept;

// normaliseHeaderName without a new string.
void normaliseHeaderNameInPlace(std::string& name) noexcept;

}  // namespace vostrend::http
