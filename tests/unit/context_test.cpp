/*
 * Exercises how a context runs its handler chain and records the outcome. Each test builds a
 * context on a ChainRun, hands it a chain and parameters through start, and sets it going with
 * proceed; the trace then shows the order. The later tests call the context directly, without a
 * chain, to check parameters, errors and the response.
 */
#include "web/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_response.hpp"
#include "web/engine.hpp"

namespace vostrend::web {
namespace {

using testing::FakeResponse;

// A request and an in-memory response for one context, and the order in which handlers ran.
struct ChainRun {
  http::Request request;
  FakeResponse response;
  std::vector<std::string> trace;
};

// Records a mark before and after the rest of the chain, so nesting is visible: "a>" and "<a"
// enclose whatever ran within proceed. The name is copied, but the trace is held by reference and
// must outlive the handler.
Handler middleware(const std::string& name, std::vector<std::string>& trace) {
  return {name, [name, &trace](Context& c) {
            trace.push_back(name + ">");
            c.proceed();
            trace.push_back("<" + name);
          }};
}

TEST(HandlerChainTest, MiddlewareWrapsTheHandlerAndAbortStopsOnlyLaterHandlers) {
  ChainRun run;
  HandlerChain chain = {middleware("logger", run.trace),
                        middleware("recovery", run.trace),
                        {"first",
                         [&](Context& c) {
                           run.trace.push_back("first");
                           // Abort does not leave the current handler: its next line still runs,
                           // and the outer middleware still finish their second halves. Only
                           // "second" is skipped.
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
  for (int i = 0; i < 4; ++i) {
    // `i` is captured by value; a reference would dangle once the loop is over.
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
  // Adds kMaxChain - 1 middleware; the aborting handler below brings the chain to exactly
  // kMaxChain.
  for (std::size_t i = 0; i + 1 < Engine::kMaxChain; ++i)
    chain.push_back(middleware("m", run.trace));
  chain.push_back({"last", [](Context& c) { c.abort(); }});
  Context c(run.request, run.response);
  c.start(&chain, {});
  c.proceed();
  EXPECT_TRUE(c.isAborted());
  // Each middleware leaves two marks and the last handler none, so a full count shows that every
  // one of them was resumed after the abort.
  EXPECT_EQ(run.trace.size(), 2 * (Engine::kMaxChain - 1));
}

TEST(HandlerChainTest, ParameterLookupTakesTheFirstOfThatName) {
  ChainRun run;
  Context c(run.request, run.response);
  // Parameters work without a chain. Names are compared whole and with their case: "ID" is not
  // "id", "i" matches nothing, and an unknown name gives an empty text.
  c.start(nullptr, {{"id", "42.jpg"}, {"id", "other"}, {"ID", "upper"}});
  EXPECT_EQ(c.param("id"), "42.jpg");
  EXPECT_EQ(c.param("ID"), "upper");
  EXPECT_EQ(c.param("name"), "");
  EXPECT_EQ(c.param("i"), "");
}

TEST(HandlerChainTest, AbortWithErrorSendsTheHeadAndKeepsTheErrorsInOrder) {
  ChainRun run;
  Context c(run.request, run.response);
  c.abortWithError(500, "stat avatars/a: input/output error");
  // An error attached after the head was sent joins the list but leaves the status at 500.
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
  // Must be set before render, so that the write of the body fails.
  run.response.failWrites = true;
  Context c(run.request, run.response);
  c.render(200, detail("I'm alright, thank you"));
  EXPECT_TRUE(c.isAborted());
  ASSERT_EQ(c.errors().size(), 1u);
  EXPECT_NE(c.errors()[0].message.find("broken pipe"), std::string::npos);
}

}  // namespace
}  // namespace vostrend::web
