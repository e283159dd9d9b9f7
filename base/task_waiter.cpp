/*
 * Keeps one waiter pointer per thread, null until set, so yielding on a thread without one does
 * nothing.
 */
#include "base/task_waiter.hpp"

namespace vostrend::base {
namespace {
thread_local TaskWaiter* currentWaiter = nullptr;
}  // namespace

void setTaskWaiter(TaskWaiter* waiter) noexcept { currentWaiter = waiter; }

TaskWaiter* taskWaiter() noexcept { return currentWaiter; }

void yieldToOtherTasks() {
  if (currentWaiter != nullptr) currentWaiter->yieldNow();
}

}  // namespace vostrend::base
