#pragma once
// The per-request context handed to every handler of a chain: the request, the response writer,
// the path parameters, the chain position, and the errors attached to the request. A dispatch
// owns it from start to end; handlers must not keep it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"
#include "web/render.hpp"
#include "web/response_writer.hpp"

namespace vostrend::web {

class Context;
using HandlerFunc = std::function<void(Context&)>;

// A handler with the name the registration notice shows.
struct Handler {
  std::string name;
  HandlerFunc fn;
};
using HandlerChain = std::vector<Handler>;

// An error attached to the request: logged after its line, never shown to the client.
struct AttachedError {
  std::string message;
};

using Params = std::vector<std::pair<std::string, std::string>>;

class Context {
 public:
  static constexpr std::int8_t kAbortIndex = 63;

  Context(http::Request& request, http::Response& response) noexcept
      : request_(&request), writer_(response) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  http::Request& request() noexcept { return *request_; }
  ResponseWriter& writer() noexcept { return writer_; }

  // Runs the handlers after the running one, in order.
  void proceed();
  // No handler after the running one starts.
  void abort() noexcept { index_ = kAbortIndex; }
  bool isAborted() const noexcept { return index_ >= kAbortIndex; }
  // Sets the status, sends the head now and aborts.
  void abortWithStatus(int status);
  // abortWithStatus, then attaches the error.
  const AttachedError& abortWithError(int status, std::string message);
  const AttachedError& attachError(std::string message);
  const std::vector<AttachedError>& errors() const noexcept { return errors_; }

  // Sets the status and renders; a renderer failure is attached and the chain aborted.
  void render(int status, const Renderer& renderer);

  // Value of the first parameter of that name, or the empty text.
  const std::string& param(std::string_view name) const noexcept;

  // Dispatch only.
  void start(const HandlerChain* chain, Params params) noexcept;

 private:
  http::Request* request_;
  ResponseWriter writer_;
  Params params_;
  const HandlerChain* chain_ = nullptr;
  std::int8_t index_ = -1;
  std::vector<AttachedError> errors_;
};

}  // namespace vostrend::web
