#pragma once
// Lower-case reason for an error number: a fixed table for the common ones, otherwise the
// system's description with its first letter lower-cased, or "errno N" when there is none.
#include <string>

namespace vostrend::base {

std::string errnoText(int error);

}  // namespace vostrend::base
