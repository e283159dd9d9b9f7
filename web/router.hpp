#pragma once
// Route sets per method, each a tree of path segments: static segments match their bytes, a
// ":name" segment matches one non-empty segment. Static text and a parameter never share a
// position, so matching needs no backtracking.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "http/failure.hpp"
#include "web/context.hpp"

namespace vostrend::web {

class Router {
 public:
  Router();
  ~Router();
  // Fails with the refusal's text when the route cannot be entered.
  http::Failure add(std::string_view method, std::string_view pattern, HandlerChain chain);

  struct Match {
    const HandlerChain* chain = nullptr;  // null when nothing matched
    Params params;
    bool trailingSlash = false;  // no match, but the path without its last '/' would match
  };
  Match match(std::string_view method, std::string_view path) const;

 private:
  struct Node;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> sets_;
};

}  // namespace vostrend::web
