#include "http/stack_pool.hpp"

namespace vostrend::http {

StackPool::~StackPool() {
  for (boost::context::stack_context& stack : free_) maker_.deallocate(stack);
}

boost::context::stack_context StackPool::take() {
  if (free_.empty()) return maker_.allocate();
  const boost::context::stack_context stack = free_.back();
  free_.pop_back();
  return stack;
}

void StackPool::give(boost::context::stack_context stack) noexcept {
  if (free_.size() < spares_) {
    try {
      free_.push_back(stack);
      return;
    } catch (...) {
      // No room to remember it: give it back to the system instead.
    }
  }
  maker_.deallocate(stack);
}

}  // namespace vostrend::http
