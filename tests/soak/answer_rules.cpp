#include "tests/soak/answer_rules.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>
#include <vector>

namespace vostrend::testing {
namespace {

constexpr std::size_t kBufferedBody = 2048;

// What the routing gives before any framing.
struct Outcome {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> fields;  // set by the handler
  std::string body;
};

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    default:
      return "Not Found";
  }
}

bool isPlainTarget(std::string_view target) {
  if (target.empty() || target[0] != '/') return false;
  return std::all_of(target.begin(), target.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '?' || c == '=';
  });
}

// The identifier of an avatar path, empty when the path is not one.
std::string_view avatarId(std::string_view path) {
  constexpr std::string_view kPrefix = "/avatars/";
  if (path.substr(0, kPrefix.size()) != kPrefix) return {};
  const std::string_view id = path.substr(kPrefix.size());
  return id.find('/') == std::string_view::npos ? id : std::string_view();
}

bool isRoutedPath(std::string_view path) { return path == "/check" || !avatarId(path).empty(); }

Outcome notFound() { return {404, {{"Content-Type", "text/plain"}}, "404 page not found"}; }

Outcome detail(int status, std::string_view text) {
  return {status,
          {{"Content-Type", "application/json; charset=utf-8"}},
          "{\"detail\":\"" + std::string(text) + "\"}"};
}

Outcome route(const RequestShape& request, const AvatarFiles& avatars) {
  // Only GET routes exist; any other method finds no tree and so no redirect either.
  if (request.method != "GET") return notFound();
  const std::size_t question = request.target.find('?');
  const std::string_view path = std::string_view(request.target).substr(0, question);
  const std::string_view query = question == std::string::npos
                                     ? std::string_view()
                                     : std::string_view(request.target).substr(question);
  if (path == "/check") return detail(200, "I'm alright, thank you");
  if (const std::string_view id = avatarId(path); !id.empty()) {
    const auto file = avatars.find(std::string(id));
    if (file == avatars.end()) return detail(404, "File not found");
    return {200, {{"Content-Type", "image/jpg"}}, file->second};
  }
  if (path.size() > 1 && path.back() == '/' && isRoutedPath(path.substr(0, path.size() - 1))) {
    const std::string location = std::string(path.substr(0, path.size() - 1)) + std::string(query);
    return {301,
            {{"Content-Type", "text/html; charset=utf-8"}, {"Location", location}},
            "<a href=\"" + location + "\">Moved Permanently</a>.\n\n"};
  }
  return notFound();
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

std::optional<ExpectedAnswer> expectedAnswer(const RequestShape& request,
                                             const AvatarFiles& avatars) {
  if (!isPlainTarget(request.target)) return std::nullopt;
  Outcome outcome = route(request, avatars);
  std::sort(outcome.fields.begin(), outcome.fields.end());

  const bool http11 = request.minorVersion >= 1;
  const bool head = request.method == "HEAD";
  bool keepAlive = http11 ? request.connection != "close" : request.connection == "keep-alive";
  const bool lengthKnown = outcome.body.size() <= kBufferedBody;
  const bool chunked = !lengthKnown && !head && http11;
  // Beyond the buffer the length is not announced; HTTP/1.0 then ends the body with the close.
  if (!lengthKnown && !http11) keepAlive = false;

  ExpectedAnswer answer;
  answer.bodyless = head;
  answer.closes = !keepAlive;
  std::string& out = answer.bytes;
  out = "HTTP/1.1 " + std::to_string(outcome.status) + " " + reasonPhrase(outcome.status) + "\r\n";
  for (const auto& [name, value] : outcome.fields) appendField(out, name, value);
  out += "Date: ";
  answer.dateAt = out.size();
  out += std::string(kDateLength, '#');
  out += "\r\n";
  if (lengthKnown) appendField(out, "Content-Length", std::to_string(outcome.body.size()));
  if (!keepAlive && http11) {
    out += "Connection: close\r\n";
  } else if (keepAlive && !http11) {
    out += "Connection: keep-alive\r\n";
  }
  if (chunked) out += "Transfer-Encoding: chunked\r\n";
  out += "\r\n";
  if (head) return answer;
  if (chunked) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", outcome.body.size());
    out += size;
    out += outcome.body;
    out += "\r\n0\r\n\r\n";
  } else {
    out += outcome.body;
  }
  return answer;
}

bool looksLikeHttpDate(std::string_view value) {
  // "Www, DD Mmm YYYY HH:MM:SS GMT"
  constexpr std::string_view kShape = "aaa, dd aaa dddd dd:dd:dd GMT";
  if (value.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    const bool ok = kShape[i] == 'a'   ? std::isalpha(c) != 0
                    : kShape[i] == 'd' ? std::isdigit(c) != 0
                                       : value[i] == kShape[i];
    if (!ok) return false;
  }
  const auto listed = [](std::string_view names, std::string_view name) {
    const std::size_t at = names.find(name);
    return at != std::string_view::npos && at % 4 == 0;
  };
  return listed("Mon Tue Wed Thu Fri Sat Sun", value.substr(0, 3)) &&
         listed("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", value.substr(8, 3));
}

}  // namespace vostrend::testing
