#include "web/router.hpp"

#include <vector>

#include "base/text.hpp"

namespace vostrend::web {

// A node has either statics or param, never both. paramName names the segment that leads to param,
// and hasRoute separates a route's end from a mere step: adding "/a/b" leaves "/a" without a
// route.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::unique_ptr<Node> param;
  std::string paramName;
  bool hasRoute = false;
  HandlerChain chain;
};

// Defined here because the map's unique_ptrs need the complete Node to destroy it.
Router::Router() = default;
Router::~Router() = default;

namespace {

// Segments after the leading '/': "/a//b" -> {"a", "", "b"}; "/" -> {""}.
std::vector<std::string_view> splitSegments(std::string_view path) {
  return base::splitOn(path.substr(1), '/');
}

}  // namespace

http::Failure Router::add(std::string_view method, std::string_view pattern, HandlerChain chain) {
  auto& root = sets_[std::string(method)];
  if (!root) root = std::make_unique<Node>();
  Node* node = root.get();
  for (std::string_view segment : splitSegments(pattern)) {
    if (!segment.empty() && segment.front() == ':') {
      std::string_view name = segment.substr(1);
      if (name.find(':') != std::string_view::npos) {
        return http::Failure("only one parameter per path segment is allowed, has: '" +
                             std::string(segment) + "' in path '" + std::string(pattern) + "'");
      }
      if (name.empty()) {
        return http::Failure("parameters must be named with a non-empty name in path '" +
                             std::string(pattern) + "'");
      }
      if (!node->statics.empty() || (node->param && node->paramName != name)) {
        return http::Failure("parameter ':" + std::string(name) + "' in new path '" +
                             std::string(pattern) +
                             "' conflicts with an existing route at the same position");
      }
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->paramName = std::string(name);
      }
      node = node->param.get();
    } else {
      if (node->param) {
        return http::Failure("segment '" + std::string(segment) + "' in new path '" +
                             std::string(pattern) +
                             "' conflicts with existing parameter ':" + node->paramName + "'");
      }
      auto it = node->statics.find(segment);
      if (it == node->statics.end()) {
        it = node->statics.emplace(std::string(segment), std::make_unique<Node>()).first;
      }
      node = it->second.get();
    }
  }
  if (node->hasRoute) {
    return http::Failure("handlers are already registered for path '" + std::string(pattern) + "'");
  }
  node->hasRoute = true;
  node->chain = std::move(chain);
  return http::Failure::none();
}

namespace {

// Walks the tree; `params` gets the parameter values when non-null.
template <typename NodeT>
const NodeT* walk(const NodeT* node, std::string_view path, bool allowEmptyParam, Params* params) {
  if (path.empty() || path.front() != '/') return nullptr;
  std::size_t start = 1;
  while (node != nullptr) {
    std::size_t slash = path.find('/', start);
    std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (node->param) {
      if (segment.empty() && !allowEmptyParam) return nullptr;
      if (params != nullptr) params->emplace_back(node->paramName, std::string(segment));
      node = node->param.get();
    } else {
      auto it = node->statics.find(segment);
      if (it == node->statics.end()) return nullptr;
      node = it->second.get();
    }
    // A final slash leaves one more, empty segment to look up, so "/a/" does not match a route
    // "/a".
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return node != nullptr && node->hasRoute ? node : nullptr;
}

}  // namespace

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match result;
  auto set = sets_.find(method);
  if (set == sets_.end()) return result;
  if (const Node* node = walk(set->second.get(), path, false, &result.params)) {
    // Points into the tree: valid while the Router lives, as add neither removes nodes nor
    // replaces a route's chain.
    result.chain = &node->chain;
    return result;
  }
  // The failed walk may have stored values before it gave up.
  result.params.clear();
  if (path.size() > 1 && path.back() == '/') {
    // An empty parameter is allowed here: with "/users/:id", the path "/users//" is cut to
    // "/users/" and sets the flag.
    result.trailingSlash =
        walk(set->second.get(), path.substr(0, path.size() - 1), true, nullptr) != nullptr;
  }
  return result;
}

}  // namespace vostrend::web
