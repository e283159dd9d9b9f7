#pragma once
// The reason part of a network error's text ("connection reset by peer"): an error number is
// given the service's own lower-case wording, any other error its category's message. Only the
// reason; what was being done and with which address is the caller's to add.
#include <boost/system/error_code.hpp>
#include <string>

namespace vostrend::http {

std::string reasonText(const boost::system::error_code& error);

}  // namespace vostrend::http
