#include "web/render.hpp"

#include "base/text.hpp"

namespace vostrend::web {

void setContentTypeIfMissing(ResponseWriter& writer, std::string_view type) {
  const std::string* current = writer.findHeader("Content-Type");
  if (current == nullptr || current->empty()) writer.setHeader("Content-Type", type);
}

std::string JsonRenderer::encode() const {
  std::string out = "{";
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    out.append(base::jsonEscape(members_[i].first));
    out.append("\":\"");
    out.append(base::jsonEscape(members_[i].second));
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

http::Failure JsonRenderer::render(ResponseWriter& writer) const {
  setContentTypeIfMissing(writer, kContentType);
  return writer.write(encode());
}

http::Failure RawBytesRenderer::render(ResponseWriter& writer) const {
  setContentTypeIfMissing(writer, contentType_);
  return writer.write(std::string_view(bytes_.data(), bytes_.size()));
}

}  // namespace vostrend::web
