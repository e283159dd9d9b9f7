#pragma once
// A fixture for tests that change the framework's process-wide mode: the mode found at the start
// is put back however the test ends, a failed assertion included.
#include <gtest/gtest.h>

#include "web/mode.hpp"

namespace vostrend::testing {

class ModeRestoringTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = web::mode(); }
  void TearDown() override { web::setMode(saved_); }

 private:
  web::Mode saved_ = web::Mode::debug;
};

}  // namespace vostrend::testing
