/*
 * Changes the answer's status while its head is still pending; once the head is handed over, a
 * differing code only yields a debug warning.
 */
#include "web/response_writer.hpp"

#include <cstdio>

#include "web/debug_notice.hpp"

namespace vostrend::web {

void ResponseWriter::setStatus(int code) {
  if (!response_->headHandedOver()) {
    response_->setStatus(code);
    return;
  }
  // Repeating the status already in force is no conflict and stays silent.
  if (code == response_->status()) return;
  char text[96];
  std::snprintf(text, sizeof text,
                "Headers were already written. Wanted to override status code %d with %d",
                response_->status(), code);
  debugWarning(text);
}

}  // namespace vostrend::web
