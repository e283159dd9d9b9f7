#pragma once
// An in-memory http::Response for tests of the framework without a server: a write hands the
// head over, as the server's does, and collects the bytes instead of sending them.
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace vostrend::testing {

class FakeResponse : public http::Response {
 public:
  http::Failure write(std::string_view bytes) override {
    handOverHead();
    if (failWrites) return http::Failure("write tcp 127.0.0.1:1->127.0.0.1:2: write: broken pipe");
    body.append(bytes);
    ++writes;
    return http::Failure::none();
  }
  // Sets the status past the writer's checks, as a handler deep in a chain may find it set.
  void forceStatus(int code) noexcept { status_ = code; }

  std::string body;         // every byte written, in order
  int writes = 0;           // successful calls of write()
  bool failWrites = false;  // when set, every write fails as on a closed connection
};

}  // namespace vostrend::testing
