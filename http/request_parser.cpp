/*
 * Writes Beast's parse events straight into the caller's Request, which must outlive the parser.
 * The request line resets it, each field fills the next slot, and the end of the head trims the
 * list.
 */
#include "http/request_parser.hpp"

#include <boost/beast/http/error.hpp>

#include "http/header_tokens.hpp"

namespace vostrend::http {

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method,
                                    string_view target, int version, error_code&) {
  // Beast gives the version as one number: 11 splits into 1 and 1, 10 into 1 and 0.
  request_.startHead(std::string_view(method.data(), method.size()),
                     std::string_view(target.data(), target.size()), version / 10, version % 10);
  fields_ = 0;
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = boost::beast::http::error::bad_method;  // a request parser never sees a status line
}

void RequestParser::on_field_impl(boost::beast::http::field, string_view name, string_view value,
                                  error_code&) {
  // The connection reuses its Request: overwrite the strings already allocated.
  if (fields_ == request_.headers.size()) request_.headers.emplace_back();
  Header& header = request_.headers[fields_++];
  header.name.assign(name.data(), name.size());
  normaliseHeaderNameInPlace(header.name);
  header.value.assign(value.data(), value.size());
}

// Until this runs, slots past fields_ still hold the previous request's fields: after 12 fields, a
// head with 5 leaves 7 to drop.
void RequestParser::on_header_impl(error_code&) { request_.headers.resize(fields_); }

// Reports every byte as consumed and stores none.
std::size_t RequestParser::on_body_impl(string_view body, error_code&) { return body.size(); }

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  return body.size();
}

}  // namespace vostrend::http
