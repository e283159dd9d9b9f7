#pragma once
// The answers the server gives by itself, without the handler and without a log line: to a
// malformed request, to a head over the limit and to an expectation it cannot meet. Each closes
// the connection. Also the line that opens an HTTP/2 connection, which the parser cannot read.
#include <string>
#include <string_view>

namespace vostrend::http {

inline constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";
inline constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";
// The parser knows HTTP/1 only; this line and an empty line open an HTTP/2 connection.
inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\n";

// 417 with the current Date, no body.
std::string expectationFailed();

}  // namespace vostrend::http
