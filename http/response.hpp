#pragma once
// The answer under construction for one request. While the head is pending, status and headers
// may change; handing the head over fixes them without sending anything. Body bytes are buffered
// up to 2048 bytes: a body complete within that buffer when the handler returns gets a
// Content-Length; a write that overflows it sends the head and the bytes at once (chunked on
// HTTP/1.1, unframed with a close on HTTP/1.0). Nothing else leaves before the handler returns.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/failure.hpp"
#include "http/request.hpp"

namespace vostrend::http {

class Response {
 public:
  static constexpr std::size_t kBufferSize = 2048;

  virtual ~Response() = default;

  int status() const noexcept { return status_; }
  // No effect once the head has been handed over.
  void setStatus(int code) noexcept;
  // Replaces any field of that name; the name is normalised. No effect once handed over.
  void setHeader(std::string_view name, std::string_view value);
  // First value of a handler-set field (case-insensitive), or null.
  const std::string* findHeader(std::string_view name) const noexcept;

  bool headHandedOver() const noexcept { return handedOver_; }
  void handOverHead() noexcept { handedOver_ = true; }

  // Hands the head over if still pending, then buffers or sends the bytes. Fails when the
  // client's connection does ("write tcp A->B: write: broken pipe"), and so does every later write.
  virtual Failure write(std::string_view bytes) = 0;

 protected:
  int status_ = 200;
  bool handedOver_ = false;
  std::vector<Header> headers_;
};

}  // namespace vostrend::http
