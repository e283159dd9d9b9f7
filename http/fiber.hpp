#pragma once
// A stackful task on a stack lent by its worker, resumed straight from the completion handlers
// of its own I/O: no spawn and no scheduler round trip per resumption. Code on the fiber passes
// `yield(ec)` to Asio's asynchronous operations as their completion token; the call suspends
// the fiber until the operation completes and returns its result, the error going into `ec`.
//
// A fiber is resumed only from a handler run by its io_context, never from within another
// fiber, and only on its worker's thread. When its body returns, `ended()` runs on the resumer.
#include <boost/asio/async_result.hpp>
#include <boost/context/fiber.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <tuple>
#include <utility>

namespace vostrend::http {

class Fiber;

// The completion token that suspends a fiber until its operation completes.
struct FiberYield {
  Fiber* fiber;
  boost::system::error_code* ec;
};

class Fiber {
 public:
  Fiber() = default;
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Starts `body` on a stack from `stacks` and runs it until it first suspends or ends.
  template <typename StackAllocator, typename Body>
  void start(StackAllocator stacks, Body body) {
    self_ = boost::context::fiber(
        std::allocator_arg, stacks,
        [this, body = std::move(body)](boost::context::fiber&& caller) mutable {
          caller_ = std::move(caller);
          body();
          return std::move(caller_);
        });
    resume();
  }

  // On the fiber: lets the resumer go on until something resumes this fiber again.
  void suspend() { caller_ = std::move(caller_).resume(); }

  // From a handler: runs the fiber until it suspends or ends.
  void resume() {
    self_ = std::move(self_).resume();
    // May hand this object back to its pool: nothing of it is touched afterwards.
    if (!self_) ended();
  }

  FiberYield yield(boost::system::error_code& ec) noexcept { return {this, &ec}; }

 protected:
  ~Fiber() = default;
  // The body has returned; runs on the resumer, after the fiber's stack went back.
  virtual void ended() = 0;

 private:
  boost::context::fiber self_;    // the suspended fiber, empty while it runs or once it ended
  boost::context::fiber caller_;  // whoever resumed it, while it runs
};

// Stores an operation's results and resumes the fiber that waits for them.
template <typename... Values>
class FiberHandler {
 public:
  FiberHandler(Fiber* fiber, boost::system::error_code* ec, std::tuple<Values...>* values)
      : fiber_(fiber), ec_(ec), values_(values) {}

  template <typename... Args>
  void operator()(const boost::system::error_code& ec, Args&&... values) {
    *ec_ = ec;
    *values_ = std::tuple<Values...>(std::forward<Args>(values)...);
    fiber_->resume();
  }

 private:
  Fiber* fiber_;
  boost::system::error_code* ec_;
  std::tuple<Values...>* values_;
};

}  // namespace vostrend::http

namespace boost::asio {

template <typename... Values>
class async_result<vostrend::http::FiberYield, void(boost::system::error_code, Values...)> {
 public:
  using return_type = std::conditional_t<sizeof...(Values) == 0, void,
                                         std::tuple_element_t<0, std::tuple<Values..., int>>>;

  template <typename Initiation, typename... Args>
  static return_type initiate(Initiation&& initiation, vostrend::http::FiberYield token,
                              Args&&... args) {
    boost::system::error_code ec;
    std::tuple<std::decay_t<Values>...> values;
    std::forward<Initiation>(initiation)(
        vostrend::http::FiberHandler<std::decay_t<Values>...>(token.fiber, &ec, &values),
        std::forward<Args>(args)...);
    // Asio never completes an operation inside its initiating call, so the handler resumes the
    // fiber only after this suspension.
    token.fiber->suspend();
    *token.ec = ec;
    if constexpr (sizeof...(Values) > 0) return std::get<0>(std::move(values));
  }
};

}  // namespace boost::asio
