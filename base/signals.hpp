#pragma once
// The process's signal policy, installed once at start, before any other thread exists.
// SIGTERM: default action (even if ignored at start). SIGINT, SIGHUP: default unless ignored at
// start. SIGQUIT and the fault signals sent from outside: a dump on standard error, exit 2.
// SIGUSR1/2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, real-time signals
// and SIGPIPE: no effect. Job-control signals keep what they had.
namespace vostrend::base {

void installSignalPolicy();

}  // namespace vostrend::base
