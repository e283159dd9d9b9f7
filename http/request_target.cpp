/*
 * Splits a request target into the parts of a Request. An absolute form first gives up its scheme
 * and authority; what remains is handled like an origin form, cut at the '?' and then
 * percent-decoded. On failure the Request may be partly filled.
 */
#include "http/request_target.hpp"

namespace vostrend::http {

namespace {

int hexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of "scheme" in "scheme://...", or 0 when the target does not start that way.
std::size_t schemeLength(std::string_view target) noexcept {
  if (target.empty() || !isAlpha(target[0])) return 0;
  std::size_t i = 1;
  while (i < target.size() && (isAlpha(target[i]) || (target[i] >= '0' && target[i] <= '9') ||
                               target[i] == '+' || target[i] == '-' || target[i] == '.')) {
    ++i;
  }
  return target.substr(i, 3) == "://" ? i : 0;
}

}  // namespace

bool percentDecode(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%2F" passes with index 2 below size 3, "%2" fails.
    if (i + 2 >= text.size()) return false;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // The decoded byte is not looked at again, so "%252F" ends as "%2F".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

bool parseTarget(std::string_view target, Request& request) {
  request.schemeHost.clear();
  request.rawQuery.clear();
  request.hasQuery = false;
  if (target == "*") {
    request.path = "*";
    return true;
  }
  std::string_view rest = target;
  if (target.empty() || target[0] != '/') {
    const std::size_t scheme = schemeLength(target);
    if (scheme == 0) return false;
    const std::size_t authorityEnd = target.find_first_of("/?", scheme + 3);
    std::string_view authority = target.substr(0, authorityEnd).substr(scheme + 3);
    // Credentials in the authority are no part of the host, and must not reach a Location or
    // the console.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    request.schemeHost.assign(target.substr(0, scheme + 3)).append(authority);
    request.host.assign(authority);
    rest =
        authorityEnd == std::string_view::npos ? std::string_view() : target.substr(authorityEnd);
  }
  // Split before decoding, so an escaped "%3F" stays in the path. Only the first '?' counts:
  // "/a?b?c" has the query "b?c".
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    request.hasQuery = true;
    request.rawQuery.assign(rest.substr(question + 1));
  }
  return percentDecode(rest.substr(0, question), request.path);
}

}  // namespace vostrend::http
