#pragma once
// Socket addresses as text: "1.2.3.4:5678", "[::1]:5678", "[fe80::1%eth0]:5678".
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

namespace vostrend::http {

// An IPv4-mapped IPv6 address (a v4 client on a dual-stack socket) shows as IPv4.
std::string endpointText(const boost::asio::ip::tcp::endpoint& endpoint);

enum class SocketSide { local, peer };
// A socket's own address or its peer's; none when the socket has none (closed, not connected).
std::optional<boost::asio::ip::tcp::endpoint> socketEndpoint(int fd, SocketSide side);

}  // namespace vostrend::http
