#pragma once
// The date and time that console lines begin with, "2023/11/07 09:05:03", from a civil time
// already taken in the local zone. Pure text: it reads no clock and no zone.
#include <string>
#include <string_view>

#include "base/local_time.hpp"

namespace vostrend::base {

// "YYYY/MM/DD" `between` "HH:MM:SS", every field zero-padded to its width.
std::string formatLogDate(const CivilTime& time, std::string_view between);

}  // namespace vostrend::base
