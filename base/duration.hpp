#pragma once
// Duration text for the request log: 0s, 850ns, 12.3µs, 1.234567ms, 1.5s, 1m0s, 1h2m3s.
#include <cstdint>
#include <string>

namespace vostrend::base {

std::string formatDuration(std::int64_t nanoseconds);

}  // namespace vostrend::base
