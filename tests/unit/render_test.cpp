/*
 * Checks the bodies and the Content-Type header that Context::render leaves in a fake response.
 * Each case has its own request, response and Context, so a header set for one cannot reach the
 * next.
 */
#include "web/render.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "tests/support/fake_response.hpp"
#include "web/context.hpp"

namespace vostrend::web {
namespace {

using testing::FakeResponse;

struct ChainRun {
  http::Request request;
  FakeResponse response;
};

TEST(RenderTest, DetailBodyAndContentTypeRules) {
  ChainRun run;
  Context c(run.request, run.response);
  c.render(200, detail("I'm alright, thank you"));
  EXPECT_EQ(run.response.body, R"({"detail":"I'm alright, thank you"})");
  // 11 bytes up to the text, 22 of text and 2 to close make 35: no line feed follows the object.
  EXPECT_EQ(run.response.body.size(), 35u);
  ASSERT_NE(run.response.findHeader("content-type"), nullptr);
  EXPECT_EQ(*run.response.findHeader("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(detail("File not found").encode(), R"({"detail":"File not found"})");
  // The bytes e2 80 a8 are U+2028 and give one escape; the lone 80 is invalid UTF-8 and becomes
  // U+FFFD.
  EXPECT_EQ(detail("a<b>&\t\xe2\x80\xa8\x80").encode(),
            R"({"detail":"a\u003cb\u003e\u0026\t\u2028\ufffd"})");

  ChainRun preset;
  preset.response.setHeader("Content-Type", "text/x-preset");
  Context p(preset.request, preset.response);
  p.render(200, detail("x"));
  EXPECT_EQ(*preset.response.findHeader("Content-Type"), "text/x-preset");

  ChainRun empty;
  // An empty value counts as no preset, so the renderer's own type replaces it.
  empty.response.setHeader("Content-Type", "");
  Context e(empty.request, empty.response);
  const char bytes[] = "";
  e.render(200, RawBytesRenderer("image/jpg", std::span<const char>(bytes, 0)));
  EXPECT_EQ(*empty.response.findHeader("Content-Type"), "image/jpg");
  EXPECT_TRUE(empty.response.headHandedOver());  // an empty body still hands the head over
  EXPECT_EQ(empty.response.writes, 1);
}

}  // namespace
}  // namespace vostrend::web
