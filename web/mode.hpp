#pragma once
// The framework's mode, read from VOSTREND_MODE while the process initialises, before main:
// unset or empty is debug; "debug", "release" and "test" exactly; any other value stops the
// process with a report on standard error and exit status 2. Release and test behave alike.
namespace vostrend::web {

enum class Mode { debug, release, test };

inline constexpr const char* kModeVariable = "VOSTREND_MODE";

Mode mode() noexcept;
bool isDebug() noexcept;
// Selects a mode from code; meant to run before the engine is created.
void setMode(Mode m) noexcept;

}  // namespace vostrend::web
