#include "http/request.hpp"

#include "http/header_tokens.hpp"

namespace vostrend::http {

const std::string* Request::findHeader(std::string_view name) const noexcept {
  for (const Header& header : headers) {
    if (equalsIgnoreCase(header.name, name)) return &header.value;
  }
  return nullptr;
}

std::string normaliseHeaderName(std::string_view name) {
  std::string result(name);
  normaliseHeaderNameInPlace(result);
  return result;
}

}  // namespace vostrend::http
