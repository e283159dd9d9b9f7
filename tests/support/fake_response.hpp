#pragma once
// An in-memory http::Response for tests of the framework without a server.
#include <optional>
#include <string>

#include "http/response.hpp"

namespace vostrend::testing {

class FakeResponse : public http::Response {
 public:
  std::optional<std::string> write(std::string_view bytes) override {
    handOverHead();
    if (failWrites) return std::string("write tcp 127.0.0.1:1->127.0.0.1:2: write: broken pipe");
    body.append(bytes);
    ++writes;
    return std::nullopt;
  }
  std::string body;
  int writes = 0;
  bool failWrites = false;
};

}  // namespace vostrend::testing
