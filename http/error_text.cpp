#include "http/error_text.hpp"

#include "base/errno_text.hpp"

namespace vostrend::http {

std::string reasonText(const boost::system::error_code& error) {
  // Boost's own text for a system error is the C library's capitalised one.
  if (error.category() == boost::system::system_category()) return base::errnoText(error.value());
  return error.message();
}

std::string netOpErrorText(std::string_view op, std::string_view net, std::string_view local,
                           std::string_view remote, std::optional<std::string_view> cause) {
  std::string text(op);
  const auto appendWord = [&text](std::string_view word) {
    if (word.empty()) return;
    if (!text.empty()) text += ' ';
    text += word;
  };
  appendWord(net);
  if (!local.empty() && !remote.empty()) {
    appendWord(std::string(local) + "->" + std::string(remote));
  } else {
    appendWord(local.empty() ? remote : local);
  }
  if (cause) {
    text += ": ";
    text += *cause;
  }
  return text;
}

}  // namespace vostrend::http
