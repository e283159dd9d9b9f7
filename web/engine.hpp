#pragma once
// The engine: middleware, route table and dispatch. Built completely before serving and only
// read afterwards, so dispatch takes no lock.
#include <memory>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "web/context.hpp"
#include "web/router.hpp"

namespace vostrend::web {

class Engine {
 public:
  static constexpr std::size_t kMaxChain = 62;

  // An engine without middleware; see createEngine for the service's one.
  Engine() = default;

  void use(Handler middleware) { middleware_.push_back(std::move(middleware)); }
  // Registers a route; a refusal is a fatal failure at start-up.
  void addRoute(std::string_view method, std::string_view pattern, Handler handler);
  void get(std::string_view pattern, Handler handler) {
    addRoute("GET", pattern, std::move(handler));
  }

  // Serves on the address until the server fails; returns the error's text.
  std::string run(std::string_view address);

  // One dispatch: route, chain, not-found answer or trailing-slash redirect.
  void handle(http::Request& request, http::Response& response) const;

 private:
  HandlerChain middleware_;
  Router router_;
};

// The engine with the request logger and the panic recovery attached, in that order; in debug
// mode it first writes the engine-creation and debug-mode notices.
std::unique_ptr<Engine> createEngine();

}  // namespace vostrend::web
