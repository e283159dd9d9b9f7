/*
 * Builds the bodiless 417 answer at call time, because its Date header must be current.
 */
#include "http/server_answers.hpp"

#include "http/http_date.hpp"

namespace vostrend::http {

std::string expectationFailed() {
  std::string answer = "HTTP/1.1 417 Expectation Failed\r\nDate: ";
  answer += httpDateNow();
  answer += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return answer;
}

}  // namespace vostrend::http
