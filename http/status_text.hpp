#pragma once
// Status lines. Every answer says "HTTP/1.1", whatever the request's version.
#include <string>

namespace vostrend::http {

// Appends "HTTP/1.1 200 OK\r\n"; a code without a standard phrase gets "status code N".
void appendStatusLine(std::string& out, int status);

}  // namespace vostrend::http
