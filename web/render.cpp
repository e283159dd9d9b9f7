#include "web/render.hpp"

#include "base/text.hpp"

namespace vostrend::web {

void setContentTypeIfMissing(ResponseWriter& writer, std::string_view type) {
  const std::string* current = writer.findHeader("Content-Type");
  if (current == nullptr || current->empty()) writer.setHeader("Content-Type", type);
}

JsonRenderer::JsonRenderer(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    out.append(base::jsonEscape(members[i].first));
    out.append("\":\"");
    out.append(base::jsonEscape(members[i].second));
    out.push_back('"');
  }
  out.push_back('}');
  encoded_ = std::move(out);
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
