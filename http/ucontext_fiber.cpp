// The sanitizer build runs coroutines on Boost.Context's ucontext fibers, whose switches ASan can
// follow. Those headers declare the per-thread record of the running fiber but leave its
// definition to the library, and Debian's library is built for the assembly fibers only: it is
// defined here.
#if defined(BOOST_USE_UCONTEXT)

#include <boost/context/fiber.hpp>

#if defined(BOOST_USE_ASAN)
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#endif

namespace boost::context::detail {

namespace {

// The thread's own context, and whichever fiber runs on the thread now.
struct ThreadFibers {
  fiber_activation_record main;
  fiber_activation_record* current = &main;
};

}  // namespace

fiber_activation_record*& fiber_activation_record::current() noexcept {
  thread_local ThreadFibers fibers;
  return fibers.current;
}

}  // namespace boost::context::detail

#if defined(BOOST_USE_ASAN)
namespace {

// On its first swapcontext ASan writes a one-time caveat, that unannotated switches may yield
// false reports, to standard error, where the end-to-end tests would read it as the service's
// output. These switches are annotated, so it does not apply: one empty fiber at start-up takes
// it while the sanitizer writes to a memory file, and whatever else lands there is passed on.
int captureFd = -1;

std::string captured() {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(captureFd, buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

void passOn(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

void restoreReports() {
  __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t{STDERR_FILENO}));
}

// A report during the switch ends the process: it must still reach standard error.
void passOnBeforeDeath() {
  restoreReports();
  passOn(captured());
}

const bool kCaveatTaken = [] {
  captureFd = ::memfd_create("asan-fiber-caveat", MFD_CLOEXEC);
  if (captureFd < 0) return false;
  __sanitizer_set_death_callback(passOnBeforeDeath);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t{captureFd}));
  boost::context::fiber{[](boost::context::fiber&& caller) { return std::move(caller); }}.resume();
  restoreReports();
  __sanitizer_set_death_callback(nullptr);
  std::string text = captured();
  ::close(captureFd);
  const std::string caveat = "==" + std::to_string(::getpid()) +
                             "==WARNING: ASan doesn't fully support makecontext/swapcontext "
                             "functions and may produce false positives in some cases!\n";
  if (const std::size_t at = text.find(caveat); at != std::string::npos) {
    text.erase(at, caveat.size());
  }
  passOn(text);
  return true;
}();

}  // namespace
#endif

#endif
