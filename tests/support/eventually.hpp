#pragma once
// Waiting for a condition that another thread or process brings about, instead of sleeping for
// a time it is hoped to need.
#include <chrono>
#include <thread>

namespace vostrend::testing {

// Polls `condition` every 10 ms until it holds or `timeoutMs` passes; its last value.
template <typename Condition>
bool eventually(Condition condition, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vostrend::testing
