#pragma once
// Console streams. Each text goes to its stream whole: one write(2) where the stream takes it at
// once, and no other text of this process between its pieces otherwise, so concurrent texts
// never interleave; texts of one stream are written in the order they were handed over.
//
// A writer waits for its turn (another text is being written) and for a stream that cannot take
// more bytes (a pipe nobody reads, say) through the TaskWaiter of the task running on its
// thread (base/task_waiter.hpp), so that only the waiting task is suspended, never a thread
// that serves others. Without one the thread itself waits.
//
// A reader gone at standard output or standard error ends the process by SIGPIPE, whatever
// disposition SIGPIPE had. Other write failures are ignored.
#include <string_view>

namespace vostrend::base {

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// Exhausted memory is no panic: one line on standard error, then exit status 2.
[[noreturn]] void exitOutOfMemory();

}  // namespace vostrend::base
