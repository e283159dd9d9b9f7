#pragma once
// Beast's HTTP/1 parser with our own field store: the request line and the fields go straight
// into a Request (names normalised), with no per-field size limit beyond the head limit. It reads
// heads only: the connection frames bodies itself. Single-use: one parser per request.
#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>

#include "http/request.hpp"

namespace vostrend::http {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // Fills `request`'s method, target, version and headers; other members are left alone.
  explicit RequestParser(Request& request) noexcept : request_(request) {}

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  Request& request_;
  std::size_t fields_ = 0;
};

}  // namespace vostrend::http
