#pragma once
// The client's IP address as the request log shows it, worked out once per connection from the
// peer's address: dotted IPv4 (an IPv4-mapped IPv6 address too, a v4 client on a dual-stack
// socket), IPv6 in its recommended text form (RFC 5952: lower case, no leading zeros, the
// longest run of two or more zero groups shortened, never an embedded IPv4 tail), and the empty
// text for an IPv6 address with a zone, which the log does not show.
#include <boost/asio/ip/address.hpp>
#include <string>

namespace vostrend::http {

std::string clientIp(const boost::asio::ip::address& address);

}  // namespace vostrend::http
