#include "web/redirect.hpp"

#include "base/hex.hpp"
#include "base/path.hpp"
#include "base/text.hpp"
#include "web/debug_notice.hpp"

namespace vostrend::web {
namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool staysUnescaped(unsigned char c) {
  if (isAsciiAlnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

std::string percentEncode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (staysUnescaped(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(base::kUpperHexDigits[c >> 4]);
      out.push_back(base::kUpperHexDigits[c & 0xF]);
    }
  }
  return out;
}

// Works in one pass, so the "&" of an inserted entity is not escaped again.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&#34;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string escapeHighBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x80) {
      out.push_back('%');
      out.push_back(base::kLowerHexDigits[c >> 4]);
      out.push_back(base::kLowerHexDigits[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string originLocation(std::string_view target) {
  // percentEncode leaves no "?" in the path, so the first one starts the query, which keeps its
  // "?" and is not cleaned.
  std::size_t question = target.find('?');
  std::string_view pathPart = target.substr(0, question);
  std::string_view queryPart =
      question == std::string_view::npos ? std::string_view{} : target.substr(question);
  std::string location = base::cleanPath(pathPart);
  // Puts back a final slash that cleaning removed: a request for "/a//" leads to "/a/", not "/a".
  if (!pathPart.empty() && pathPart.back() == '/' && location.back() != '/') {
    location.push_back('/');
  }
  location.append(queryPart);
  return location;
}

}  // namespace

std::string forwardedPrefix(std::string_view value) {
  std::string cleaned = base::cleanPath(value);
  std::string prefix;
  prefix.reserve(cleaned.size() + 1);
  for (unsigned char c : cleaned) {
    // Dropped bytes can bring two slashes together: a cleaned "/a/%/b" would leave "/a//b", which
    // the next test reduces to "/a/b".
    if (!(isAsciiAlnum(c) || c == '/' || c == '-')) continue;
    if (c == '/' && !prefix.empty() && prefix.back() == '/') continue;
    prefix.push_back(static_cast<char>(c));
  }
  // A relative prefix would make the target relative, and an absolute-form location could then
  // name another host: anchor it at the root.
  if (!prefix.empty() && prefix.front() != '/') prefix.insert(prefix.begin(), '/');
  return prefix;
}

TrailingSlashRedirect trailingSlashRedirect(const http::Request& request) {
  TrailingSlashRedirect r;
  // Cuts the last byte unchecked; the caller must pass a path that ends in the surplus slash.
  r.newPath = request.path.substr(0, request.path.size() - 1);
  const std::string* header = request.findHeader("X-Forwarded-Prefix");
  std::string prefix = forwardedPrefix(header != nullptr ? *header : std::string_view{});
  if (!prefix.empty()) r.newPath = prefix + "/" + r.newPath;

  r.target = percentEncode(r.newPath);
  // hasQuery decides, not the query's length, so an empty query still gets its "?".
  if (request.hasQuery) {
    r.target.push_back('?');
    r.target.append(request.rawQuery);
  }
  r.location =
      request.schemeHost.empty() ? originLocation(r.target) : request.schemeHost + r.target;
  r.header = escapeHighBytes(r.location);
  r.body = "<a href=\"" + htmlEscape(r.location) + "\">Moved Permanently</a>.\n\n";
  return r;
}

void redirectTrailingSlash(const http::Request& request, ResponseWriter& writer) {
  TrailingSlashRedirect r = trailingSlashRedirect(request);
  // Quoted, so that control bytes of a decoded path never reach the console raw.
  debugNotice("redirecting request 301: " + base::quoteLiteral(r.newPath) + " --> " +
              base::quoteLiteral(r.target));
  writer.setStatus(301);
  writer.setHeader("Location", r.header);
  writer.setHeader("Content-Type", "text/html; charset=utf-8");
  // Nothing is logged for a redirect; the server closes a broken connection.
  (void)writer.write(r.body);
}

}  // namespace vostrend::web
