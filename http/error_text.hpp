#pragma once
// The texts of network errors. reasonText is the reason part ("connection reset by peer"): an
// error number is given the service's own lower-case wording, any other error its category's
// message. netOpErrorText is the whole text of a failed operation on a connection, the one
// format that the server's write failures and the framework's network error values share.
#include <boost/system/error_code.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vostrend::http {

std::string reasonText(const boost::system::error_code& error);

// "<op> <net> <local>-><remote>: <cause>", e.g. "write tcp 127.0.0.1:9030->127.0.0.1:5000:
// write: broken pipe". Empty words are left out, one address alone stands without the arrow
// ("dial tcp [::1]:80: ..."), and without a cause the text ends after the addresses.
std::string netOpErrorText(std::string_view op, std::string_view net, std::string_view local,
                           std::string_view remote,
                           std::optional<std::string_view> cause = std::nullopt);

}  // namespace vostrend::http
