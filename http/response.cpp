/*
 * Keeps the status and header fields changeable until the head is handed over; later changes are
 * silently dropped. Names are stored normalised, so setHeader can compare them exactly.
 */
#include "http/response.hpp"

namespace vostrend::http {

void Response::setStatus(int code) noexcept {
  if (!handedOver_) status_ = code;
}

void Response::setHeader(std::string_view name, std::string_view value) {
  if (handedOver_) return;
  std::string normalised = normaliseHeaderName(name);
  auto it = headers_.begin();
  for (; it != headers_.end(); ++it) {
    if (it->name == normalised) break;
  }
  if (it == headers_.end()) {
    headers_.push_back(Header{std::move(normalised), std::string(value)});
    return;
  }
  // Overwriting in place keeps the field's position in the list.
  it->value.assign(value);
}

const std::string* Response::findHeader(std::string_view name) const noexcept {
  return findHeaderValue(headers_, name);
}

}  // namespace vostrend::http
