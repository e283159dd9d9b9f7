// Path cleaning and target decoding on the way from a request target to an avatar file: the
// input is read as a target (decoded and routed as the server does) and as a raw identifier.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.hpp"
#include "http/request.hpp"
#include "http/request_target.hpp"
#include "tests/fuzz/fuzz_checks.hpp"
#include "web/router.hpp"

namespace vostrend::testing {
namespace {

// The documented rules, written as a stack of elements.
std::string referenceClean(std::string_view path) {
  // A rooted path keeps its leading slash and cannot climb above it.
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  std::size_t at = 0;
  // `<=` lets the empty element after a final slash be visited too; after the last element `at`
  // becomes size + 1 and the loop ends.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(at, end - at);
    at = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // ".." removes the element before it unless that is a kept ".." itself. "a/../../b" pushes
      // a, drops it, keeps the second ".." and ends as "../b"; in "/../a" the ".." vanishes and
      // "/a" is left.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out.append(kept[i]);
  }
  // Nothing left of an unrooted path, as for "" or "a/..", is written as "."; a rooted one still
  // has its "/".
  return out.empty() ? "." : out;
}

// Compares base::cleanPath with the reference above, then cleans the result again, which must
// change nothing.
void checkCleaning(std::string_view path) {
  const std::string cleaned = base::cleanPath(path);
  require(cleaned == referenceClean(path),
          "cleanPath differs from the rules: \"" + escaped(cleaned) + "\" for", path);
  require(base::cleanPath(cleaned) == cleaned, "cleanPath is not idempotent", path);
}

// How the avatar handler names its file: "avatars/" + id, cleaned. An id that is one path
// segment stays inside avatars, except "..", which names the working directory itself (a
// directory: it opens, and its read fails).
void checkAvatarPath(std::string_view id) {
  const std::string joined = "avatars/" + std::string(id);
  checkCleaning(joined);
  // An id with a slash gets the general cleaning check alone; the exact results below hold for a
  // single segment.
  if (id.find('/') != std::string_view::npos) return;
  const std::string cleaned = base::cleanPath(joined);
  if (id.empty() || id == ".") {
    require(cleaned == "avatars", "the avatar directory itself is not \"avatars\"", id);
  } else if (id == "..") {
    require(cleaned == ".", "\"..\" does not stop at the working directory", id);
  } else {
    // Any other name must come through untouched, "..." included, as dots have a meaning only in
    // "." and "..".
    require(cleaned == joined, "a one-segment id changed in the avatar path", id);
  }
}

bool isHex(char c) { return hexDigitValue(c) >= 0; }

// Two digits for any byte, printable or not: '/' becomes %2F.
std::string upperHexEscapes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // Unsigned, so that the shift gives an index from 0 to 15; a negative char would index outside
    // the table.
    const unsigned char b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Writes every byte as %XX, escapes included (their digits upper-cased): the text that decodes
// to the same bytes as `text` does, in one spelling.
std::string normalisedEscapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Reads two characters past the '%' without a bounds check, so the text must be well-formed.
    // checkDecoding() calls this only after establishing that. "a%2f" becomes "%61%2F".
    if (text[i] == '%') {
      out += '%';
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      out += upperHexEscapes(text.substr(i, 1));
    }
  }
  return out;
}

// Judges the escapes with its own scan first, then requires http::percentDecode to agree on
// acceptance, on the length and on the bytes.
void checkDecoding(std::string_view text) {
  bool wellFormed = true;
  std::size_t escapes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Two characters must follow the '%': "%4" is refused, while in "%41" index 2 is still inside
    // the text.
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
      wellFormed = false;
      break;
    }
    ++escapes;
    i += 2;
  }
  std::string decoded;
  const bool ok = http::percentDecode(text, decoded);
  require(ok == wellFormed,
          ok ? "a malformed escape was decoded" : "a well-formed text was refused", text);
  if (!ok) return;
  // Each escape turns three characters into one: "a%2Fb" has 5 characters and one escape, so 3
  // bytes.
  require(decoded.size() == text.size() - 2 * escapes, "decoded length", text);
  // Comparing both sides in escaped form avoids a second decoder. It also holds '+' to itself: it
  // normalises to %2B, so decoding it to a space would fail.
  require(upperHexEscapes(decoded) == normalisedEscapes(text), "decoded bytes differ", text);
  std::string again;
  require(http::percentDecode(upperHexEscapes(decoded), again) && again == decoded,
          "re-encoded bytes do not decode back", text);
}

// Built on the first call and kept for the whole process, since the routes do not depend on the
// input. It is never deleted, so no destructor runs at exit.
web::Router& avatarRouter() {
  static web::Router* router = [] {
    auto* r = new web::Router();
    // The handler does nothing because the tests look at the match and do not run the chain.
    const web::HandlerChain chain{{"noop", [](web::Context&) {}}};
    // A route that cannot be added stops the run at once; otherwise the avatar checks would be
    // skipped silently for lack of a match.
    if (r->add("GET", "/avatars/:id", chain).failed() || r->add("GET", "/check", chain).failed()) {
      __builtin_trap();
    }
    return r;
  }();
  return *router;
}

void checkTarget(std::string_view target) {
  http::Request request;
  if (!http::parseTarget(target, request)) {
    // A refusal is accepted for an empty target, for one that starts with neither '/' nor is "*",
    // and for one with a '%', whose escape may be malformed. Any other target had to be parsed.
    require(target.empty() || (target[0] != '/' && target != "*") ||
                target.find('%') != std::string_view::npos,
            "an origin-form target without escapes was refused", target);
    return;
  }
  if (target == "*") {
    require(request.path == "*" && !request.hasQuery, "asterisk form", target);
    return;
  }
  // Becomes the part from the path on, so the query and path checks below serve both the origin
  // and the absolute form.
  std::string_view rest = target;
  if (target.front() != '/') {
    const std::size_t scheme = target.find("://");
    require(scheme != std::string_view::npos && scheme > 0, "accepted a target of no form", target);
    require(request.schemeHost.substr(0, scheme + 3) == target.substr(0, scheme + 3),
            "scheme of the absolute form", target);
    require(request.schemeHost.find('@') == std::string::npos &&
                request.host.find('@') == std::string::npos,
            "credentials kept in the host", target);
    require(request.host.find_first_of("/?") == std::string::npos, "host runs into the path",
            target);
    const std::size_t pathStart = target.find_first_of("/?", scheme + 3);
    rest = pathStart == std::string_view::npos ? std::string_view() : target.substr(pathStart);
  } else {
    require(request.schemeHost.empty(), "an origin-form target got a scheme", target);
  }
  // The first question mark splits; later ones belong to the query, so "/a?b?c" has the query
  // "b?c". "/a?" has an empty query, which hasQuery tells apart from none.
  const std::size_t question = rest.find('?');
  require(request.hasQuery == (question != std::string_view::npos), "query presence", target);
  if (request.hasQuery) {
    require(request.rawQuery == rest.substr(question + 1), "query not kept as received", target);
  }
  std::string decoded;
  // Without a '?' the length is npos and substr() takes all of `rest`.
  require(http::percentDecode(rest.substr(0, question), decoded) && decoded == request.path,
          "path is not the decoded path part", target);

  // Routing sees the decoded path, so "/avatars/a%2Fb" arrives with a real slash and must not
  // yield an id that contains it.
  const web::Router::Match match = avatarRouter().match("GET", request.path);
  // Leaves when no route fits, or when the one that does has no parameter, as "/check".
  if (match.chain == nullptr || match.params.empty()) return;
  const std::string& id = match.params.front().second;
  require(!id.empty() && id.find('/') == std::string::npos,
          "the router handed over an id that is not one segment", target);
  checkAvatarPath(id);
}

}  // namespace
}  // namespace vostrend::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostrend::testing;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // One input plays four parts in turn: a path, an avatar id, percent-encoded text and a request
  // target.
  checkCleaning(input);
  checkAvatarPath(input);
  checkDecoding(input);
  checkTarget(input);
  return 0;
}
