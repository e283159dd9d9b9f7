/*
 * Keeps the process-wide mode in one atomic, filled from the environment during static
 * initialisation and replaceable through setMode.
 */
#include "web/mode.hpp"

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/fatal.hpp"

namespace vostrend::web {
namespace {

Mode readMode() {
  const char* value = std::getenv(kModeVariable);
  if (value == nullptr || *value == '\0') return Mode::debug;
  std::string_view v(value);
  // Matching is exact and case-sensitive: "Release" ends in fatal.
  if (v == "debug") return Mode::debug;
  if (v == "release") return Mode::release;
  if (v == "test") return Mode::test;
  fatal(std::string(kModeVariable) + " has an unknown mode: " + std::string(v) +
        " (available modes: debug, release, test)");
}

// Chosen while the process initialises, before main and before any output.
std::atomic<Mode> currentMode{readMode()};

}  // namespace

// Relaxed order is enough because the mode stands alone; no other data is published through it.
Mode mode() noexcept { return currentMode.load(std::memory_order_relaxed); }
bool isDebug() noexcept { return mode() == Mode::debug; }
void setMode(Mode m) noexcept { currentMode.store(m, std::memory_order_relaxed); }

}  // namespace vostrend::web
