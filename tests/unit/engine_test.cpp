/*
 * Checks what the engine does while routes are registered: it refuses bad ones by ending the
 * process, and in debug mode it prints a notice for each accepted one. The refusals run in child
 * processes, which must exit with code 2 and a "panic: " text on standard error.
 */
#include "web/engine.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>

#include "tests/support/console_capture.hpp"
#include "tests/support/mode_fixture.hpp"
#include "web/context.hpp"
#include "web/mode.hpp"

namespace vostrend::web {
namespace {

using testing::ConsoleCapture;

// The mode set by one test must not carry over to the next, hence the restoring base.
class EngineRegistrationTest : public testing::ModeRestoringTest {};

TEST_F(EngineRegistrationTest, RefusalsAreFatalAtStartUp) {
  setMode(Mode::release);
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
  EXPECT_EXIT(
      {
        Engine e;
        e.get("/a/:id", {"h", [](Context&) {}});
        e.get("/a/:name", {"h", [](Context&) {}});
      },
      ::testing::ExitedWithCode(2), "panic: ");
  EXPECT_EXIT(
      {
        Engine e;
        for (std::size_t i = 0; i < Engine::kMaxChain; ++i) e.use({"m", [](Context&) {}});
        e.get("/x", {"h", [](Context&) {}});
      },
      ::testing::ExitedWithCode(2), "panic: too many handlers");
  Engine ok;
  // The route's own handler counts too: kMaxChain - 1 middleware plus one is the limit, while
  // kMaxChain plus one above is refused.
  for (std::size_t i = 0; i + 1 < Engine::kMaxChain; ++i) ok.use({"m", [](Context&) {}});
  ok.get("/x", {"h", [](Context&) {}});  // exactly the limit is accepted
}

TEST_F(EngineRegistrationTest, NoticePadsMethodAndPattern) {
  setMode(Mode::debug);
  Engine e;
  e.use({"logger", [](Context& c) { c.proceed(); }});
  e.use({"recovery", [](Context& c) { c.proceed(); }});
  ConsoleCapture capture(STDOUT_FILENO);
  // The method is padded to 6 characters and the pattern to 25; longer ones are printed whole. The
  // count of 3 is two middleware plus the handler.
  e.get("/avatars/:id", {"getAvatar", [](Context&) {}});
  e.addRoute("PROPFIND", "/a/very/long/pattern/that/exceeds", {"h", [](Context&) {}});
  EXPECT_EQ(capture.finish(),
            "[VOSTREND-debug] GET    /avatars/:id              --> getAvatar (3 handlers)\n"
            "[VOSTREND-debug] PROPFIND /a/very/long/pattern/that/exceeds --> h (3 handlers)\n");
}

}  // namespace
}  // namespace vostrend::web
