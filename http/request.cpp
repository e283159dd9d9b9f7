/*
 * Looks header fields up by a linear scan and readies a Request for its next head. A pointer
 * returned by a lookup points into the header list, so it lasts only until that list changes.
 */
#include "http/request.hpp"

#include "http/header_tokens.hpp"

namespace vostrend::http {

const std::string* findHeaderValue(const std::vector<Header>& headers,
                                   std::string_view name) noexcept {
  for (const Header& header : headers) {
    if (equalsIgnoreCase(header.name, name)) return &header.value;
  }
  return nullptr;
}

const std::string* Request::findHeader(std::string_view name) const noexcept {
  return findHeaderValue(headers, name);
}

std::string normaliseHeaderName(std::string_view name) {
  std::string result(name);
  normaliseHeaderNameInPlace(result);
  return result;
}

// Leaves the headers in place: RequestParser overwrites them one by one and cuts off the surplus.
void Request::startHead(std::string_view newMethod, std::string_view newTarget, int major,
                        int minor) {
  method.assign(newMethod);
  target.assign(newTarget);
  versionMajor = major;
  versionMinor = minor;
  path.clear();
  rawQuery.clear();
  hasQuery = false;
  schemeHost.clear();
  host.clear();
  transferEncodings.clear();
}

}  // namespace vostrend::http
