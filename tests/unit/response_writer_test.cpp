/*
 * Checks through a Context that the status may change until the head is sent and stays fixed
 * afterwards, with a warning for a refused change in debug mode.
 */
#include "web/response_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/console_capture.hpp"
#include "tests/support/fake_response.hpp"
#include "tests/support/mode_fixture.hpp"
#include "web/context.hpp"
#include "web/mode.hpp"

namespace vostrend::web {
namespace {

using testing::ConsoleCapture;
using testing::FakeResponse;

struct ChainRun {
  http::Request request;
  FakeResponse response;
};

class ResponseWriterTest : public testing::ModeRestoringTest {};

TEST_F(ResponseWriterTest, StatusIsFixedOnceTheHeadIsSent) {
  ChainRun run;
  Context c(run.request, run.response);
  c.writer().setStatus(404);
  c.writer().setStatus(201);
  EXPECT_EQ(c.writer().status(), 201);
  c.writer().sendHeadNow();
  // Captures standard output around one action and returns what it printed, so each setStatus call
  // is judged on its own output.
  const auto stdoutOf = [](auto action) {
    ConsoleCapture capture(STDOUT_FILENO);
    action();
    return capture.finish();
  };
  setMode(Mode::debug);
  // The status in force: no change, no notice.
  const std::string same = stdoutOf([&] { c.writer().setStatus(201); });
  const std::string changed = stdoutOf([&] { c.writer().setStatus(500); });
  setMode(Mode::release);
  // Release mode drops the notice, not the rule: the status stays 201 here just as it did after
  // the attempt with 500.
  const std::string quiet = stdoutOf([&] { c.writer().setStatus(404); });
  EXPECT_EQ(c.writer().status(), 201);
  EXPECT_EQ(same, "");
  EXPECT_EQ(changed,
            "[VOSTREND-debug] [WARNING] Headers were already written. Wanted to override status "
            "code 201 with 500\n");
  EXPECT_EQ(quiet, "");
}

}  // namespace
}  // namespace vostrend::web
