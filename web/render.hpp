#pragma once
// Renderers turn a value into the answer's content type and body.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/failure.hpp"
#include "web/response_writer.hpp"

namespace vostrend::web {

class Renderer {
 public:
  virtual ~Renderer() = default;
  // Sets the content type unless the answer has a non-empty one, then writes the body in one
  // write, which fails when the client's connection does.
  virtual http::Failure render(ResponseWriter& writer) const = 0;
};

// Sets Content-Type to `type` when the answer has none or an empty one.
void setContentTypeIfMissing(ResponseWriter& writer, std::string_view type);

// A JSON object of text members, encoded compactly in member order, once, when it is made: a
// renderer kept for a body that never changes costs no encoding per answer.
class JsonRenderer : public Renderer {
 public:
  static constexpr std::string_view kContentType = "application/json; charset=utf-8";
  explicit JsonRenderer(const std::vector<std::pair<std::string, std::string>>& members);
  const std::string& encode() const noexcept { return encoded_; }
  http::Failure render(ResponseWriter& writer) const override;

 private:
  std::string encoded_;
};

// The detail body: {"detail":"<text>"}.
inline JsonRenderer detail(std::string text) { return JsonRenderer({{"detail", std::move(text)}}); }

// Raw bytes with a content type; an empty body is still one (empty) write.
class RawBytesRenderer : public Renderer {
 public:
  RawBytesRenderer(std::string_view contentType, std::span<const char> bytes)
      : contentType_(contentType), bytes_(bytes) {}
  http::Failure render(ResponseWriter& writer) const override;

 private:
  std::string_view contentType_;
  std::span<const char> bytes_;
};

}  // namespace vostrend::web
