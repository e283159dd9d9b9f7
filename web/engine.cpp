#include "web/engine.hpp"

#include "http/server.hpp"
#include "web/debug_notice.hpp"
#include "web/fatal.hpp"
#include "web/mode.hpp"
#include "web/recovery.hpp"
#include "web/redirect.hpp"
#include "web/request_logger.hpp"

namespace vostrend::web {
namespace {

std::string padRight(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

void Engine::addRoute(std::string_view method, std::string_view pattern, Handler handler) {
  HandlerChain chain = middleware_;
  chain.push_back(std::move(handler));
  if (chain.size() > kMaxChain) fatal("too many handlers");
  if (pattern.empty() || pattern.front() != '/') fatal("path must begin with '/'");
  if (method.empty()) fatal("HTTP method can not be empty");
  if (!chain.back().fn) fatal("there must be at least one handler");

  if (isDebug()) {
    std::string line = padRight(method, 6) + " " + padRight(pattern, 25) + " --> " +
                       chain.back().name + " (" + std::to_string(chain.size()) + " handlers)";
    debugNotice(line);
  }
  if (http::Failure refusal = router_.add(method, pattern, std::move(chain)); refusal.failed()) {
    fatal(refusal.text());
  }
}

std::string Engine::run(std::string_view address) {
  debugNotice("Listening and serving HTTP on " + std::string(address));
  std::string error = http::listenAndServe(
      address,
      [this](http::Request& request, http::Response& response) { handle(request, response); });
  debugError(error);
  return error;
}

void Engine::handle(http::Request& request, http::Response& response) const {
  Context context(request, response);
  Router::Match match = router_.match(request.method, request.path);
  if (match.chain != nullptr) {
    context.start(match.chain, std::move(match.params));
    context.proceed();
    context.writer().sendHeadNow();
    return;
  }
  if (match.trailingSlash) {
    redirectTrailingSlash(request, context.writer());
    return;
  }
  context.writer().setStatus(404);
  context.start(&middleware_, {});
  context.proceed();
  context.writer().setHeader("Content-Type", "text/plain");
  // The answers the framework gives itself log no failure: the server closes a broken connection.
  (void)context.writer().write("404 page not found");
}

std::unique_ptr<Engine> createEngine() {
  debugWarning("Creating the engine with the request logger and the panic recovery attached.\n\n");
  debugWarning(
      "Running in debug mode. Switch to release mode in production.\n"
      " - using the environment:\texport VOSTREND_MODE=release\n"
      " - using code:\tvostrend::web::setMode(vostrend::web::Mode::release)\n\n");
  auto engine = std::make_unique<Engine>();
  // Order matters: a panic raised by the logger's own code is outside the recovery's try block.
  engine->use(makeRequestLogger());
  engine->use(makeRecovery());
  return engine;
}

}  // namespace vostrend::web
