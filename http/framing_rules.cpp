#include "http/framing_rules.hpp"

#include <charconv>

#include "http/header_tokens.hpp"

namespace vostrend::http {

namespace {

// Calls `visit` with each trimmed, non-empty item of a comma-separated value.
template <typename Visit>
void forEachItem(std::string_view value, Visit visit) {
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view item = trimBlanks(value.substr(0, comma));
    if (!item.empty()) visit(item);
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

bool parseLength(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<BodyFraming> checkFraming(Request& request) {
  BodyFraming framing;
  bool sawTransferEncoding = false;
  bool valid = true;
  request.transferEncodings.clear();
  for (const Header& header : request.headers) {
    if (equalsIgnoreCase(header.name, "Content-Length")) {
      std::size_t items = 0;
      forEachItem(header.value, [&](std::string_view item) {
        ++items;
        std::uint64_t length = 0;
        if (!parseLength(item, length) ||
            (framing.contentLength && *framing.contentLength != length)) {
          valid = false;
        }
        framing.contentLength = length;
      });
      if (items == 0) valid = false;
    } else if (equalsIgnoreCase(header.name, "Transfer-Encoding")) {
      sawTransferEncoding = true;
      forEachItem(header.value,
                  [&](std::string_view item) { request.transferEncodings.emplace_back(item); });
    }
  }
  if (!valid) return std::nullopt;
  if (!sawTransferEncoding) return framing;
  if (framing.contentLength) return std::nullopt;
  const std::vector<std::string>& codings = request.transferEncodings;
  if (codings.empty() || !equalsIgnoreCase(codings.back(), "chunked")) return std::nullopt;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (equalsIgnoreCase(codings[i], "chunked")) return std::nullopt;
  }
  if (request.versionMajor == 1 && request.versionMinor == 0) return std::nullopt;
  framing.chunked = true;
  return framing;
}

namespace {

// Bytes a host (a name, an IPv4 address, a bracketed IPv6 address with a zone) and its port can
// hold; anything else makes the request malformed.
bool isHostByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool checkHost(const Request& request) {
  for (unsigned char c : request.host) {
    if (!isHostByte(c)) return false;
  }
  int count = 0;
  for (const Header& header : request.headers) {
    if (equalsIgnoreCase(header.name, "Host")) ++count;
  }
  if (count > 1) return false;
  const bool needsHost = request.versionMajor == 1 && request.versionMinor >= 1;
  return count == 1 || !needsHost;
}

}  // namespace vostrend::http
