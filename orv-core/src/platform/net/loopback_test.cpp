// The loopback host rule at its boundaries.
#include "net/loopback.h"

#include <gtest/gtest.h>

namespace orv::net {
namespace {

TEST(LoopbackHost, AcceptsLoopbackNamesAndAddressesOnly) {
  struct Case {
    const char* host;
    bool any;
    bool usual;
  } cases[] = {
      {"localhost", true, true},
      {"LOCALHOST", true, true},
      {"LocalHost", true, true},
      {"localhost.", false, false},
      {"app.localhost", false, false},
      {"localhost.example.com", false, false},
      {"127.0.0.1", true, true},
      {"127.1.2.3", true, false},
      {"127.255.255.255", true, false},
      {"128.0.0.1", false, false},
      {"126.255.255.255", false, false},
      {"0.0.0.0", false, false},
      {"127.1", false, false},  // not the dotted quad
      {"[127.0.0.1]", false, false},
      {"::1", true, true},
      {"[::1]", true, true},
      {"[0:0:0:0:0:0:0:1]", true, true},
      {"::ffff:127.0.0.1", false, false},
      {"[::ffff:7f00:1]", false, false},
      {"::", false, false},
      {"[::]", false, false},
      {"::2", false, false},
      {"[::1", false, false},
      {"example.com", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // Leaves the second argument out, so this also holds the default to the wider set.
    EXPECT_EQ(is_loopback_host(c.host), c.any) << c.host;
    EXPECT_EQ(is_loopback_host(c.host, LoopbackAddresses::Usual), c.usual) << c.host << " (usual)";
  }
}

}  // namespace
}  // namespace orv::net
