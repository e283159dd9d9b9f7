#pragma once
// Debug notices: written only in debug mode, each in one write, "[VOSTREND-debug] " first, the
// marker after it for warnings and errors, a newline added when the text lacks one.
#include <string_view>

namespace vostrend::web {

inline constexpr std::string_view kDebugPrefix = "[VOSTREND-debug] ";
inline constexpr std::string_view kWarningMarker = "[WARNING] ";
inline constexpr std::string_view kErrorMarker = "[ERROR] ";

void debugNotice(std::string_view text);   // standard output
void debugWarning(std::string_view text);  // standard output, warning marker
void debugError(std::string_view text);    // standard error, error marker

}  // namespace vostrend::web
