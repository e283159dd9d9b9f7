#pragma once
// Socket addresses as text: "1.2.3.4:5678", "[::1]:5678", "[fe80::1%eth0]:5678".
#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace vostrend::http {

// An IPv4-mapped IPv6 address (a v4 client on a dual-stack socket) shows as IPv4.
std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace vostrend::http
