/*
 * Formats an endpoint as host:port, with IPv6 hosts in brackets so that their colons can't be
 * confused with the one before the port.
 */
#include "http/endpoint_text.hpp"

namespace vostrend::http {

std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint) {
  const boost::asio::ip::address address = endpoint.address();
  std::string text;
  // Tested before plain IPv6, which it also is; prints the dotted IPv4 form.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    text =
        boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  } else if (address.is_v6()) {
    text = "[" + address.to_string() + "]";
  } else {
    text = address.to_string();
  }
  text += ':';
  text += std::to_string(endpoint.port());
  return text;
}

}  // namespace vostrend::http
