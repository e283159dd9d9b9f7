#pragma once
// The stacks a worker lends to the fibers of its requests in flight. A connection waiting for its
// next request holds none, so connections cost no mapping of their own; the few spare stacks
// kept for reuse are shared by all of the worker's connections. Each stack has a guard page: an
// overflow faults, it never corrupts. One thread only: the worker's.
#include <boost/context/protected_fixedsize_stack.hpp>
#include <boost/context/stack_context.hpp>
#include <cstddef>
#include <vector>

namespace vostrend::http {

class StackPool {
 public:
  StackPool(std::size_t stackSize, std::size_t spares) : maker_(stackSize), spares_(spares) {
    free_.reserve(spares);
  }
  ~StackPool();
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;

  // A spare stack, or a new one; throws std::bad_alloc when none can be mapped.
  boost::context::stack_context take();
  void give(boost::context::stack_context stack) noexcept;

 private:
  boost::context::protected_fixedsize_stack maker_;
  std::size_t spares_;
  std::vector<boost::context::stack_context> free_;
};

// The StackAllocator a fiber is started with: a handle on its worker's pool.
class PooledStack {
 public:
  explicit PooledStack(StackPool& pool) noexcept : pool_(&pool) {}
  boost::context::stack_context allocate() { return pool_->take(); }
  void deallocate(boost::context::stack_context& stack) noexcept { pool_->give(stack); }

 private:
  StackPool* pool_;
};

}  // namespace vostrend::http
