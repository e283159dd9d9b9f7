#pragma once
// Names for the cases of parameterised tests: each case carries its own `name`, a word that
// says what it checks, so that test names stay the same from build to build. Instantiations
// take no prefix, so every such test is named "Suite.Test/CaseName".
#include <gtest/gtest.h>

#include <string>

namespace vostrend::testing {

// The fourth argument of INSTANTIATE_TEST_SUITE_P for a case type with a `name` member.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

}  // namespace vostrend::testing
