#include "base/path.hpp"

namespace vostrend::base {

// One pass over the elements, `out` holding those kept; `floor` is where the leading ".." of an
// unrooted path end, which a later ".." cannot remove.
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  if (rooted) out = "/";
  const std::size_t start = out.size();  // elements begin here
  std::size_t floor = start;             // ".." may not remove anything before this
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        // Drop the last element and the '/' before it.
        std::size_t cut = out.rfind('/');
        if (cut == std::string::npos || cut < start) cut = start;
        out.resize(cut);
      } else if (!rooted) {
        if (out.size() > start) out += '/';
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > start) out += '/';
    out.append(element);
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace vostrend::base
