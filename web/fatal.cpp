#include "web/fatal.hpp"

#include <cstdlib>
#include <string>

#include "base/console.hpp"
#include "base/stack_listing.hpp"

namespace vostrend::web {

void fatal(std::string_view message) {
  std::string report = "panic: ";
  report.append(message);
  report.append("\n\n");
  report.append(base::formatStackListing(base::symbolize(base::captureStack(1))));
  base::writeStderr(report);
  std::_Exit(2);
}

}  // namespace vostrend::web
