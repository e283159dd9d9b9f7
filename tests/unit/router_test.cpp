/*
 * Checks which patterns Router accepts and what it finds for a path. A chain is added under a
 * method and a pattern; match returns that chain with the captured parameters, or a null chain and
 * possibly a flag for a surplus trailing slash. The handlers do nothing and are told apart by
 * name. The last test feeds very long and binary paths.
 */
#include "web/router.hpp"

#include <gtest/gtest.h>

namespace vostrend::web {
namespace {

HandlerChain chainNamed(const std::string& name) {
  return {Handler{name, [](Context&) {}}};
}

class RouteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(router.add("GET", "/avatars/:id", chainNamed("getAvatar")).failed());
    ASSERT_FALSE(router.add("GET", "/check", chainNamed("check")).failed());
  }
  Router router;
};

struct GetCase {
  std::string path;    // as decoded by the server
  std::string route;   // handler name, empty for no route
  std::string id;      // value of the id parameter
  // Set for "/check/", where dropping one slash gives a route, but not for "/check//", which has
  // two too many. "/avatars//" sets it as well, although "/avatars/" alone neither matches nor
  // reports anything.
  bool trailingSlash;  // surplus trailing slash reported
};

// Paths are compared literally: case counts, double slashes are not merged and dot segments are
// not resolved, so "/check/../check" has no route. A parameter takes one non-empty segment as it
// stands, be it "..", "a b" or bytes with a NUL.
TEST_F(RouteTableTest, GetRequestsMatchOrReportTrailingSlashExactly) {
  // The path with a NUL needs explicit lengths, or the string would end there: 9 bytes of
  // "/avatars/" plus 3 make 12.
  const GetCase cases[] = {
      {"/check", "check", "", false},
      {"/avatars/42.jpg", "getAvatar", "42.jpg", false},
      {"/avatars/a b", "getAvatar", "a b", false},
      {"/avatars/a+b", "getAvatar", "a+b", false},
      {"/avatars/.", "getAvatar", ".", false},
      {"/avatars/..", "getAvatar", "..", false},
      {std::string("/avatars/a\0b", 12), "getAvatar", std::string("a\0b", 3), false},
      {"/check/", "", "", true},
      {"/avatars/42.jpg/", "", "", true},
      {"/avatars//", "", "", true},
      {"/", "", "", false},
      {"/avatars", "", "", false},
      {"/avatars/", "", "", false},
      {"/avatars/a/b", "", "", false},
      {"/avatars/a//", "", "", false},
      {"/check//", "", "", false},
      {"//check", "", "", false},
      {"//check/", "", "", false},
      {"/check/x", "", "", false},
      {"/checkx", "", "", false},
      {"/chec", "", "", false},
      {"/Check", "", "", false},
      {"/CHECK", "", "", false},
      {"/check/../check", "", "", false},
      {"", "", "", false},
      {"*", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Router::Match m = router.match("GET", c.path);
    if (c.route.empty()) {
      EXPECT_EQ(m.chain, nullptr);
      // A miss must not leave captures behind, even for "/avatars/a/b", which fits the parameter
      // before it fails.
      EXPECT_TRUE(m.params.empty());
    } else {
      ASSERT_NE(m.chain, nullptr);
      EXPECT_EQ(m.chain->back().name, c.route);
      if (c.route == "getAvatar") {
        ASSERT_EQ(m.params.size(), 1u);
        EXPECT_EQ(m.params[0].first, "id");
        EXPECT_EQ(m.params[0].second, c.id);
      } else {
        EXPECT_TRUE(m.params.empty());
      }
    }
    EXPECT_EQ(m.trailingSlash, c.trailingSlash);
  }
}

// The method is compared exactly, case included, and a GET route does not serve HEAD. Without a
// route set for the method the trailing slash is not reported either.
TEST_F(RouteTableTest, OnlyTheExactMethodHasARouteSet) {
  for (const char* method : {"HEAD", "POST", "OPTIONS", "get", "Get", ""}) {
    SCOPED_TRACE(method);
    Router::Match m = router.match(method, "/check");
    EXPECT_EQ(m.chain, nullptr);
    EXPECT_FALSE(m.trailingSlash);
    EXPECT_FALSE(router.match(method, "/check/").trailingSlash);
  }
}

// At one position a parameter excludes fixed text, whichever was added first, and a second
// parameter there must bear the same name. Repeating a pattern, putting two parameters into one
// segment or leaving the name out is refused too.
TEST(RouterRegistrationTest, RefusesWhatCannotBeEntered) {
  Router router;
  ASSERT_FALSE(router.add("GET", "/avatars/:id", chainNamed("a")).failed());
  ASSERT_FALSE(router.add("GET", "/x:y", chainNamed("static colon")).failed());
  EXPECT_TRUE(router.add("GET", "/avatars/:id", chainNamed("again")).failed());
  EXPECT_TRUE(router.add("GET", "/avatars/:name", chainNamed("other name")).failed());
  EXPECT_TRUE(router.add("GET", "/avatars/static", chainNamed("static beside param")).failed());
  EXPECT_TRUE(router.add("GET", "/p/:a:b", chainNamed("two params")).failed());
  EXPECT_TRUE(router.add("GET", "/p/:", chainNamed("empty name")).failed());
  // The same pattern under another method is another route set.
  EXPECT_FALSE(router.add("POST", "/avatars/static", chainNamed("post")).failed());
  ASSERT_FALSE(router.add("GET", "/s/static", chainNamed("s")).failed());
  EXPECT_TRUE(router.add("GET", "/s/:p", chainNamed("param beside static")).failed());
}

// The second pattern is accepted because it names the parameter after "/u/" the same way. Captures
// follow the path, so the 9 for post is at index 1.
TEST(RouterRegistrationTest, DeeperRoutesUnderOneParameterShareIt) {
  Router router;
  ASSERT_FALSE(router.add("GET", "/u/:id", chainNamed("user")).failed());
  ASSERT_FALSE(router.add("GET", "/u/:id/posts/:post", chainNamed("post")).failed());
  Router::Match m = router.match("GET", "/u/7/posts/9");
  ASSERT_NE(m.chain, nullptr);
  EXPECT_EQ(m.chain->back().name, "post");
  ASSERT_EQ(m.params.size(), 2u);
  EXPECT_EQ(m.params[1], (std::pair<std::string, std::string>{"post", "9"}));
}

TEST(RouterRobustnessTest, OddPathsNeverCrash) {
  Router router;
  ASSERT_FALSE(router.add("GET", "/avatars/:id", chainNamed("a")).failed());
  std::string all;
  // The 256 byte values include '/', so paths built from them fall into more than one segment.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string paths[] = {"/avatars/" + all, "/" + all, std::string(100000, '/'),
                               "/avatars/" + std::string(1 << 20, 'x'), [] {
                                 std::string p;
                                 // 50000 short segments test the depth of matching, where the
                                 // other long paths test the length of one segment or a run of
                                 // slashes.
                                 for (int i = 0; i < 50000; ++i) p += "/s";
                                 return p;
                               }()};
  for (const auto& p : paths) {
    Router::Match m = router.match("GET", p);
    // Whether these paths match is left open; a match must carry exactly the one parameter of the
    // single route.
    if (m.chain != nullptr) {
      EXPECT_EQ(m.params.size(), 1u);
    }
  }
  EXPECT_NE(router.match("GET", "/avatars/" + std::string(1 << 20, 'x')).chain, nullptr);
}

}  // namespace
}  // namespace vostrend::web
