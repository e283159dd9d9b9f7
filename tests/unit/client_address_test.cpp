// The client's IP as the request log shows it, from the peer's address.
#include "http/client_address.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.hpp"

namespace vostrend::http {
namespace {

// One row of the table: the textual address, an optional zone, and the text expected from
// clientIp, where an empty string means that no address is given.
struct ClientCase {
  std::string name;
  std::string address;
  unsigned scope = 0;  // the IPv6 zone's index; 0 for none
  std::string client;
};

// The zone is put on by rebuilding the address from its bytes, so a row with a nonzero scope must
// hold an IPv6 address: to_v6 throws for an IPv4 one.
boost::asio::ip::address addressOf(const ClientCase& c) {
  const auto address = boost::asio::ip::make_address(c.address);
  if (c.scope == 0) return address;
  return boost::asio::ip::address_v6(address.to_v6().to_bytes(), c.scope);
}

class ClientIpTest : public ::testing::TestWithParam<ClientCase> {};

TEST_P(ClientIpTest, GivesTheStandardFormOrNothing) {
  EXPECT_EQ(clientIp(addressOf(GetParam())), GetParam().client);
}

// A mapped IPv4 address is unwrapped even when it has a zone, while any other zoned row gives
// nothing. Of two equally long zero runs only the first becomes "::", so 1:0:0:2:0:0:1:1 gives
// 1::2:0:0:1:1. Names passed to gtest must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    , ClientIpTest,
    ::testing::Values(
        ClientCase{"Ipv4", "127.0.0.1", 0, "127.0.0.1"},
        ClientCase{"MappedIpv4IsUnwrapped", "::ffff:10.1.2.3", 0, "10.1.2.3"},
        ClientCase{"MappedIpv4KeepsNoZone", "::ffff:10.1.2.3", 2, "10.1.2.3"},
        ClientCase{"Ipv6Loopback", "::1", 0, "::1"}, ClientCase{"Ipv6Unspecified", "::", 0, "::"},
        ClientCase{"LongestZeroRunIsShortened", "2001:DB8:0:0:1:0:0:1", 0, "2001:db8::1:0:0:1"},
        ClientCase{"FirstOfEqualZeroRunsIsShortened", "1:0:0:2:0:0:1:1", 0, "1::2:0:0:1:1"},
        ClientCase{"SingleZeroGroupIsKept", "2001:db8:0:1:1:1:1:1", 0, "2001:db8:0:1:1:1:1:1"},
        ClientCase{"LeadingZerosAreDropped", "2001:0db8::0001", 0, "2001:db8::1"},
        ClientCase{"NoIpv4TailOutsideTheMappedRange", "::1:2", 0, "::1:2"},
        ClientCase{"CompatibleFormIsNoIpv4", "::102:304", 0, "::102:304"},
        ClientCase{"ZoneGivesNothing", "fe80::1", 2, ""},
        ClientCase{"ZoneOfAGlobalAddressGivesNothing", "2001:db8::1", 7, ""}),
    testing::CaseName());

}  // namespace
}  // namespace vostrend::http
