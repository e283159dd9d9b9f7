#pragma once
// How the task running on a thread waits. A scheduler that runs many tasks on one thread (the
// HTTP server's connections) installs a waiter for the task it runs, so that a task that must
// wait (a console stream busy or full, a long read to share the thread) suspends itself and not
// the thread. Code with no waiter installed runs on a plain thread and waits by blocking it.
namespace vostrend::base {

class TaskWaiter {
 public:
  virtual ~TaskWaiter() = default;
  // Returns once `fd` can take more bytes, or has failed.
  virtual void waitWritable(int fd) = 0;
  // Returns once wake() has been called for this wait; wake() may come from any thread, and
  // comes after waitTurn() was entered or is about to be.
  virtual void waitTurn() = 0;
  virtual void wake() = 0;
  // Lets the other tasks of the thread run, then returns.
  virtual void yieldNow() = 0;
};

// Installs the waiter of the task that runs on this thread from now on (null: the thread waits).
void setTaskWaiter(TaskWaiter* waiter) noexcept;
TaskWaiter* taskWaiter() noexcept;

// Between the pieces of long work: lets the thread's other tasks run, if there are any.
void yieldToOtherTasks();

// Sets the calling thread's waiter for the life of the object and restores the previous one.
class TaskWaiterScope {
 public:
  explicit TaskWaiterScope(TaskWaiter* waiter) noexcept : saved_(taskWaiter()) {
    setTaskWaiter(waiter);
  }
  ~TaskWaiterScope() { setTaskWaiter(saved_); }
  TaskWaiterScope(const TaskWaiterScope&) = delete;
  TaskWaiterScope& operator=(const TaskWaiterScope&) = delete;

 private:
  TaskWaiter* saved_;
};

}  // namespace vostrend::base
