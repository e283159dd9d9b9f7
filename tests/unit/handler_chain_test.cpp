/*
 * Runs handler chains, the renderers, the response writer and route registration against a fake
 * response, without a socket. Chain tests bind a Context to the request and response of a
 * ChainRun, pass the chain to start and call proceed; the trace then shows which handlers ran and
 * in what order. Rendering and writer tests use the context directly, without a chain.
 * Registration tests work on an Engine and expect refusals to end the process with code 2. The
 * mode is shared by the whole process, so tests that depend on it set it themselves and leave
 * debug behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_response.hpp"
#include "web/context.hpp"
#include "web/engine.hpp"
#include "web/mode.hpp"

namespace vostrend::web {
namespace {

using testing::FakeResponse;

struct ChainRun {
  http::Request request;
  FakeResponse response;
  std::vector<std::string> trace;
};

// Leaves "name>" before and "<name" after proceed, so whatever ran inside stands between the two
// marks. The name is copied into the lambda, but the trace is held by reference and has to outlive
// the chain.
Handler middleware(const std::string& name, std::vector<std::string>& trace) {
  return {name, [name, &trace](Context& c) {
            trace.push_back(name + ">");
            c.proceed();
            trace.push_back("<" + name);
          }};
}

TEST(HandlerChainTest, MiddlewareWrapsTheHandlerAndAbortStopsOnlyLaterHandlers) {
  ChainRun run;
  // When "first" aborts, both middlewares are already waiting inside proceed, so they still write
  // their closing marks. Only "second", which has not started, is skipped.
  HandlerChain chain = {middleware("logger", run.trace),
                        middleware("recovery", run.trace),
                        {"first",
                         [&](Context& c) {
                           run.trace.push_back("first");
                           // abort returns like any other call, so the rest of this handler still
                           // runs.
                           c.abort();
                           run.trace.push_back("first after abort");
                         }},
                        {"second", [&](Context&) { run.trace.push_back("second"); }}};
  Context c(run.request, run.response);
  c.start(&chain, {});
  c.proceed();
  EXPECT_EQ(run.trace, (std::vector<std::string>{"logger>", "recovery>", "first",
                                                 "first after abort", "<recovery", "<logger"}));
  EXPECT_TRUE(c.isAborted());
  EXPECT_EQ(c.writer().status(), 200);  // abort alone leaves the status
  EXPECT_FALSE(c.writer().written());
}

TEST(HandlerChainTest, HandlersThatDoNotProceedStillLetTheLoopGoOn) {
  ChainRun run;
  HandlerChain chain;
  // None of these handlers calls proceed, so the single call below has to step through all four by
  // itself.
  for (int i = 0; i < 4; ++i) {
    chain.push_back({"h", [&run, i](Context&) { run.trace.push_back(std::to_string(i)); }});
  }
  Context c(run.request, run.response);
  c.start(&chain, {});
  c.proceed();
  EXPECT_EQ(run.trace, (std::vector<std::string>{"0", "1", "2", "3"}));
  // Every handler runs at most once, even when proceed is called again.
  c.proceed();
  EXPECT_EQ(run.trace.size(), 4u);
}

TEST(HandlerChainTest, AbortInTheLongestChainStaysBelowOverflow) {
  ChainRun run;
  HandlerChain chain;
  // Adds kMaxChain - 1 middlewares; with the handler below the chain has exactly kMaxChain
  // entries, the most that registration accepts.
  for (std::size_t i = 0; i + 1 < Engine::kMaxChain; ++i)
    chain.push_back(middleware("m", run.trace));
  chain.push_back({"last", [](Context& c) { c.abort(); }});
  Context c(run.request, run.response);
  c.start(&chain, {});
  c.proceed();
  EXPECT_TRUE(c.isAborted());
  // Two marks from each middleware and none from the last handler.
  EXPECT_EQ(run.trace.size(), 2 * (Engine::kMaxChain - 1));
}

TEST(HandlerChainTest, ParameterLookupTakesTheFirstOfThatName) {
  ChainRun run;
  Context c(run.request, run.response);
  // A null chain will do, because proceed is not called here.
  c.start(nullptr, {{"id", "42.jpg"}, {"id", "other"}, {"ID", "upper"}});
  EXPECT_EQ(c.param("id"), "42.jpg");
  EXPECT_EQ(c.param("ID"), "upper");
  EXPECT_EQ(c.param("name"), "");
  // A mere prefix of a name is no match and gives an empty string, like an absent name.
  EXPECT_EQ(c.param("i"), "");
}

TEST(HandlerChainTest, AbortWithErrorSendsTheHeadAndKeepsTheErrorsInOrder) {
  ChainRun run;
  Context c(run.request, run.response);
  c.abortWithError(500, "stat avatars/a: input/output error");
  // Lands behind the error recorded by abortWithError, so the indexes below follow the order of
  // the calls.
  c.attachError("second");
  EXPECT_TRUE(c.isAborted());
  EXPECT_TRUE(c.writer().written());
  EXPECT_EQ(c.writer().status(), 500);
  ASSERT_EQ(c.errors().size(), 2u);
  EXPECT_EQ(c.errors()[0].message, "stat avatars/a: input/output error");
  EXPECT_EQ(c.errors()[1].message, "second");
  EXPECT_TRUE(run.response.body.empty());
}

TEST(HandlerChainTest, RenderFailureIsAttachedAndAborts) {
  ChainRun run;
  // Has to be set before render, whose write is what fails here.
  run.response.failWrites = true;
  Context c(run.request, run.response);
  c.render(200, detail("I'm alright, thank you"));
  EXPECT_TRUE(c.isAborted());
  ASSERT_EQ(c.errors().size(), 1u);
  EXPECT_NE(c.errors()[0].message.find("broken pipe"), std::string::npos);
}

TEST(RenderTest, DetailBodyAndContentTypeRules) {
  ChainRun run;
  Context c(run.request, run.response);
  c.render(200, detail("I'm alright, thank you"));
  EXPECT_EQ(run.response.body, R"({"detail":"I'm alright, thank you"})");
  // 11 bytes before the text, 22 of text and 2 after it; the apostrophe is not escaped.
  EXPECT_EQ(run.response.body.size(), 35u);
  ASSERT_NE(run.response.findHeader("content-type"), nullptr);
  EXPECT_EQ(*run.response.findHeader("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(detail("File not found").encode(), R"({"detail":"File not found"})");
  // Covers the HTML characters, a tab, U+2028 in UTF-8 and a lone 0x80, which is invalid UTF-8 and
  // becomes the replacement character.
  EXPECT_EQ(detail("a<b>&\t\xe2\x80\xa8\x80").encode(),
            R"({"detail":"a\u003cb\u003e\u0026\t\u2028\ufffd"})");

  ChainRun preset;
  preset.response.setHeader("Content-Type", "text/x-preset");
  Context p(preset.request, preset.response);
  p.render(200, detail("x"));
  EXPECT_EQ(*preset.response.findHeader("Content-Type"), "text/x-preset");

  ChainRun empty;
  // A header that is present but empty counts as unset, so the renderer's type replaces it, unlike
  // the preset above.
  empty.response.setHeader("Content-Type", "");
  Context e(empty.request, empty.response);
  const char bytes[] = "";
  e.render(200, RawBytesRenderer("image/jpg", std::span<const char>(bytes, 0)));
  EXPECT_EQ(*empty.response.findHeader("Content-Type"), "image/jpg");
  EXPECT_TRUE(empty.response.headHandedOver());  // an empty body still hands the head over
  EXPECT_EQ(empty.response.writes, 1);
}

TEST(ResponseWriterTest, StatusIsFixedOnceTheHeadIsSent) {
  ChainRun run;
  Context c(run.request, run.response);
  c.writer().setStatus(404);
  c.writer().setStatus(201);
  EXPECT_EQ(c.writer().status(), 201);
  // Up to here the last status wins; from here on 201 is fixed.
  c.writer().sendHeadNow();
  ::testing::internal::CaptureStdout();
  setMode(Mode::debug);
  c.writer().setStatus(201);  // the status in force: no change, no notice
  std::string same = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  c.writer().setStatus(500);
  std::string changed = ::testing::internal::GetCapturedStdout();
  setMode(Mode::release);
  ::testing::internal::CaptureStdout();
  c.writer().setStatus(404);
  std::string quiet = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(c.writer().status(), 201);
  EXPECT_EQ(same, "");
  EXPECT_EQ(changed,
            "[VOSTREND-debug] [WARNING] Headers were already written. Wanted to override status "
            "code 201 with 500\n");
  EXPECT_EQ(quiet, "");
  setMode(Mode::debug);
}

TEST(EngineRegistrationTest, RefusalsAreFatalAtStartUp) {
  setMode(Mode::release);
  // The block runs in a child process, so the exit ends only the child and the next case starts
  // afresh.
  EXPECT_EXIT(
      {
        Engine e;
        e.addRoute("GET", "check", {"h", [](Context&) {}});
      },
      ::testing::ExitedWithCode(2), "panic: path must begin with '/'");
  EXPECT_EXIT(
      {
        Engine e;
        e.addRoute("", "/check", {"h", [](Context&) {}});
      },
      ::testing::ExitedWithCode(2), "panic: ");
  // The patterns differ only in the parameter's name, which is a conflict.
  EXPECT_EXIT(
      {
        Engine e;
        e.get("/a/:id", {"h", [](Context&) {}});
        e.get("/a/:name", {"h", [](Context&) {}});
      },
      ::testing::ExitedWithCode(2), "panic: ");
  // kMaxChain middlewares plus the route's own handler are one too many.
  EXPECT_EXIT(
      {
        Engine e;
        for (std::size_t i = 0; i < Engine::kMaxChain; ++i) e.use({"m", [](Context&) {}});
        e.get("/x", {"h", [](Context&) {}});
      },
      ::testing::ExitedWithCode(2), "panic: too many handlers");
  // Runs in the test process itself, so a refusal here would end the whole test program.
  Engine ok;
  for (std::size_t i = 0; i + 1 < Engine::kMaxChain; ++i) ok.use({"m", [](Context&) {}});
  ok.get("/x", {"h", [](Context&) {}});  // exactly the limit is accepted
  setMode(Mode::debug);
}

TEST(EngineRegistrationTest, NoticePadsMethodAndPattern) {
  setMode(Mode::debug);
  Engine e;
  e.use({"logger", [](Context& c) { c.proceed(); }});
  e.use({"recovery", [](Context& c) { c.proceed(); }});
  ::testing::internal::CaptureStdout();
  e.get("/avatars/:id", {"getAvatar", [](Context&) {}});
  // Both values are wider than their columns; they are printed whole and push the rest to the
  // right, while GET above is padded to six.
  e.addRoute("PROPFIND", "/a/very/long/pattern/that/exceeds", {"h", [](Context&) {}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[VOSTREND-debug] GET    /avatars/:id              --> getAvatar (3 handlers)\n"
            "[VOSTREND-debug] PROPFIND /a/very/long/pattern/that/exceeds --> h (3 handlers)\n");
}

}  // namespace
}  // namespace vostrend::web
