/*
 * Checks two path rules: how a request path ending in a slash is turned into a redirect, and how a
 * forwarded prefix value is reduced to a plain rooted path. requestFor builds the smallest request
 * the first rule needs, and the tests compare the target, location, header and body that
 * trailingSlashRedirect returns.
 */
#include "web/redirect.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vostrend::web {
namespace {

http::Request requestFor(std::string path, std::string query = "", bool hasQuery = false) {
  http::Request r;
  r.path = std::move(path);
  r.rawQuery = std::move(query);
  r.hasQuery = hasQuery;
  return r;
}

TEST(RedirectTargetTest, OnlyTheSafeSetStaysUnescaped) {
  const std::string safe =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~$&+,/:;=@";
  // Covers every byte value, zero included, since std::string holds it like any other. Byte 0x3F,
  // '?', must come out as "/x%3Fy", while '/' stays and gives "/x/y".
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    TrailingSlashRedirect r = trailingSlashRedirect(requestFor(std::string("/x") + c + "y/"));
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", b);
    const std::string expected = safe.find(c) != std::string::npos
                                     ? std::string("/x") + c + "y"
                                     : "/x" + std::string(escaped) + "y";
    EXPECT_EQ(r.target, expected);
  }
}

TEST(RedirectTargetTest, QueryIsKeptAsReceivedAndHighBytesEscapedOnlyInTheHeader) {
  TrailingSlashRedirect r = trailingSlashRedirect(requestFor("/check/", "q=\xc3\xa9&a<b", true));
  EXPECT_EQ(r.target, "/check?q=\xc3\xa9&a<b");
  EXPECT_EQ(r.location, "/check?q=\xc3\xa9&a<b");
  // Escapes added for the header use lower-case hex, unlike the upper-case ones in the target.
  EXPECT_EQ(r.header, "/check?q=%c3%a9&a<b");
  EXPECT_EQ(r.body, "<a href=\"/check?q=\xc3\xa9&amp;a&lt;b\">Moved Permanently</a>.\n\n");
  // An empty query that was present keeps its '?', so hasQuery decides this and not the length of
  // rawQuery.
  EXPECT_EQ(trailingSlashRedirect(requestFor("/check/", "", true)).header, "/check?");
  EXPECT_EQ(trailingSlashRedirect(requestFor("/check/")).header, "/check");
}

TEST(ForwardedPrefixTest, KeepsLettersDigitsSlashAndHyphenRootedAndCollapsed) {
  // Parent segments are resolved before dots are dropped: "a/../../b" gives "/b", where dropping
  // the dots alone would give "/a/b". A value with nothing left stays empty and does not become
  // "/".
  const struct {
    std::string value, prefix;
  } cases[] = {
      {"", ""},
      {"/", "/"},
      {"/api", "/api"},
      {"/api/", "/api"},
      {"/a.b_c", "/abc"},
      {"//x//y", "/x/y"},
      {"%", ""},
      {"api", "/api"},
      {"/a-b/c9", "/a-b/c9"},
      {"//evil.example", "/evilexample"},
      {"\\\\evil", "/evil"},
      {"/../x", "/x"},
      {"a/../../b", "/b"},
      {"/\xc3\xa9t\xc3\xa9", "/t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(forwardedPrefix(c.value), c.prefix);
  }
}

}  // namespace
}  // namespace vostrend::web
