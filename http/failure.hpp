#pragma once
// The outcome of an operation that either succeeds or fails, and on failure the exact text a log
// line or an attached error shows ("write tcp 127.0.0.1:9030->127.0.0.1:5000: write: broken
// pipe"). It cannot be dropped unread, and it has no conversion to bool: a caller asks failed()
// rather than reading success as a negation. It carries no kind; a caller that must tell
// failures apart gets an enum instead.
#include <string>
#include <utility>

namespace vostrend::http {

class [[nodiscard]] Failure {
 public:
  static Failure none() noexcept { return Failure(); }
  explicit Failure(std::string text) noexcept : text_(std::move(text)), failed_(true) {}

  bool failed() const noexcept { return failed_; }
  // Empty when nothing failed.
  const std::string& text() const& noexcept { return text_; }
  std::string text() && noexcept { return std::move(text_); }

 private:
  Failure() noexcept = default;

  std::string text_;
  bool failed_ = false;
};

}  // namespace vostrend::http
