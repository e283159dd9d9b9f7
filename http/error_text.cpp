#include "http/error_text.hpp"

#include "base/errno_text.hpp"

namespace vostrend::http {

std::string reasonText(const boost::system::error_code& error) {
  // Boost's own text for a system error is the C library's capitalised one.
  if (error.category() == boost::system::system_category()) return base::errnoText(error.value());
  return error.message();
}

}  // namespace vostrend::http
