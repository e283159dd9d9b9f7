/*
 * Carries one request through its handler chain. start stores the chain and parameters and sets
 * the index before the first handler, so it must precede proceed; handlers then answer, abort or
 * attach errors through the same object.
 */
#include "web/context.hpp"

namespace vostrend::web {

void Context::proceed() {
  ++index_;
  // A handler may call proceed itself to run the rest. The index is shared, so the outer loop then
  // finds it past the end and runs nothing twice.
  while (chain_ != nullptr && index_ >= 0 && static_cast<std::size_t>(index_) < chain_->size()) {
    (*chain_)[static_cast<std::size_t>(index_)].fn(*this);
    ++index_;
  }
}

void Context::abortWithStatus(int status) {
  writer_.setStatus(status);
  writer_.sendHeadNow();
  abort();
}

const AttachedError& Context::abortWithError(int status, std::string message) {
  abortWithStatus(status);
  return attachError(std::move(message));
}

const AttachedError& Context::attachError(std::string message) {
  errors_.push_back(AttachedError{std::move(message)});
  return errors_.back();
}

void Context::render(int status, const Renderer& renderer) {
  writer_.setStatus(status);
  if (http::Failure failure = renderer.render(writer_); failure.failed()) {
    attachError(std::move(failure).text());
    abort();
  }
}

const std::string& Context::param(std::string_view name) const noexcept {
  static const std::string kEmpty;
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  return kEmpty;
}

void Context::start(const HandlerChain* chain, Params params) noexcept {
  chain_ = chain;
  params_ = std::move(params);
  index_ = -1;
}

}  // namespace vostrend::web
