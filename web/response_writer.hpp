#pragma once
// The framework's view of the answer: the status (200 at the start), head pending or sent, and
// the debug warning when a handler tries to change the status of a head already sent.
#include <string>
#include <string_view>

#include "http/failure.hpp"
#include "http/response.hpp"

namespace vostrend::web {

class ResponseWriter {
 public:
  explicit ResponseWriter(http::Response& response) noexcept : response_(&response) {}

  int status() const noexcept { return response_->status(); }
  void setStatus(int code);
  bool written() const noexcept { return response_->headHandedOver(); }
  // Hands the head over with the status in force, if still pending.
  void sendHeadNow() noexcept { response_->handOverHead(); }
  // Sends the head first if pending; fails when the client's connection does.
  http::Failure write(std::string_view bytes) { return response_->write(bytes); }

  void setHeader(std::string_view name, std::string_view value) {
    response_->setHeader(name, value);
  }
  const std::string* findHeader(std::string_view name) const noexcept {
    return response_->findHeader(name);
  }

 private:
  http::Response* response_;
};

}  // namespace vostrend::web
