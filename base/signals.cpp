/*
 * Sets the process's signal dispositions and, for the signals in the dump table, reports the cause
 * on standard error and exits with status 2. installSignalPolicy registers the alternate stack,
 * then sets default, dumping and ignored dispositions, and unblocks signals last. The handler
 * formats into stack buffers and calls write(2) directly, because a signal may arrive while its
 * thread holds a lock or is inside the allocator.
 */
#include "base/signals.hpp"

#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "base/hex.hpp"

namespace vostrend::base {
namespace {

struct DumpSignal {
  int number;
  const char* line;  // "<NAME>: <description>\n"
};

constexpr DumpSignal kDumpSignals[] = {
    {SIGQUIT, "SIGQUIT: quit\n"},
    {SIGABRT, "SIGABRT: abort\n"},
    {SIGILL, "SIGILL: illegal instruction\n"},
    {SIGTRAP, "SIGTRAP: trace/breakpoint trap\n"},
    {SIGBUS, "SIGBUS: bus error\n"},
    {SIGFPE, "SIGFPE: floating-point exception\n"},
    {SIGSEGV, "SIGSEGV: segmentation violation\n"},
    {SIGSTKFLT, "SIGSTKFLT: stack fault\n"},
    {SIGSYS, "SIGSYS: bad system call\n"},
};

constexpr int kIgnoredSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                   SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,    SIGPIPE};

// The alternate stack of the installing thread, so a stack overflow can still be reported.
alignas(16) char alternateStack[64 * 1024];

// Everything below runs in the signal handler: write(2) and plain arithmetic only.
std::size_t textLength(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// A write may take only part of the data, so the rest is offered again; a failure other than EINTR
// drops it.
void writeRaw(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void writeText(const char* text) { writeRaw(text, textLength(text)); }

void writeHex(std::uintptr_t value) {
  const HexDigits digits(value);
  char text[2 + 2 * sizeof value] = {'0', 'x'};
  std::size_t n = 2;
  for (const char c : digits.view()) text[n++] = c;
  writeRaw(text, n);
}

void writeDecimal(long value) {
  char digits[24];
  std::size_t n = sizeof digits;
  const bool negative = value < 0;
  // Negating after the cast to unsigned is defined even for LONG_MIN.
  unsigned long u =
      negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  // Digits fill the buffer from its end: 42 puts '2' at index 23 and '4' at 22, where the text
  // then starts. Testing after the body makes zero print as "0".
  do {
    digits[--n] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) digits[--n] = '-';
  writeRaw(digits + n, sizeof digits - n);
}

std::uintptr_t programCounter(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (uc == nullptr) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

void dumpAndExit(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const char* line = "unknown signal\n";
  for (const DumpSignal& s : kDumpSignals) {
    if (s.number == signal) line = s.line;
  }
  writeText(line);
  writeText("PC=");
  writeHex(programCounter(context));
  // si_pid and si_addr share storage on Linux, so si_code decides which one is read. A SIGQUIT
  // from the terminal has a positive code but no fault address, hence its exclusion below.
  if (info != nullptr && info->si_code <= 0) {
    // SI_USER, SI_QUEUE, SI_TKILL and the like: sent by a process.
    writeText(" signal sent by pid ");
    writeDecimal(info->si_pid);
  } else if (info != nullptr && signal != SIGQUIT) {
    writeText(" fault at address ");
    writeHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  writeText("\n");
  errno = savedErrno;
  ::_exit(2);
}

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// A null new action only queries. sa_handler is meaningful only without SA_SIGINFO, so that flag
// is tested first.
bool ignoredAtStart(int signal) {
  struct sigaction old {};
  return sigaction(signal, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
         old.sa_handler == SIG_IGN;
}

}  // namespace

void installSignalPolicy() {
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);

  // Signals that must act in this thread (and in the threads it starts) are unblocked as well.
  sigset_t unblock;
  sigemptyset(&unblock);

  setDisposition(SIGTERM, SIG_DFL);
  sigaddset(&unblock, SIGTERM);
  // An ignored disposition survives exec, which is how nohup works, so a SIGINT or SIGHUP ignored
  // by the parent stays ignored.
  for (int signal : {SIGINT, SIGHUP}) {
    if (!ignoredAtStart(signal)) {
      setDisposition(signal, SIG_DFL);
      sigaddset(&unblock, signal);
    }
  }

  for (const DumpSignal& s : kDumpSignals) {
    struct sigaction action {};
    action.sa_sigaction = dumpAndExit;
    // Without SA_ONSTACK the handler would need room on the very stack that overflowed.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&action.sa_mask);  // nothing else interrupts the dump
    sigaction(s.number, &action, nullptr);
    sigaddset(&unblock, s.number);
  }

  // With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending
  // the process; the console streams restore the default themselves.
  for (int signal : kIgnoredSignals) setDisposition(signal, SIG_IGN);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) setDisposition(signal, SIG_IGN);

  // Comes last because a signal already pending is delivered as soon as it is unblocked and must
  // find its new disposition.
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

}  // namespace vostrend::base
