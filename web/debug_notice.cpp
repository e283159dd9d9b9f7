/*
 * Builds each notice as one complete string before handing it to the console, and does nothing
 * outside debug mode.
 */
#include "web/debug_notice.hpp"

#include <string>

#include "base/console.hpp"
#include "web/mode.hpp"

namespace vostrend::web {
namespace {

std::string compose(std::string_view marker, std::string_view text) {
  std::string line;
  line.reserve(kDebugPrefix.size() + marker.size() + text.size() + 1);
  line.append(kDebugPrefix).append(marker).append(text);
  // The prefix keeps the line non-empty, so back() is valid even for an empty text.
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

}  // namespace

void debugNotice(std::string_view text) {
  if (isDebug()) base::writeStdout(compose({}, text));
}

void debugWarning(std::string_view text) {
  if (isDebug()) base::writeStdout(compose(kWarningMarker, text));
}

void debugError(std::string_view text) {
  if (isDebug()) base::writeStderr(compose(kErrorMarker, text));
}

}  // namespace vostrend::web
