#include "server/start/local_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace tovra::lib {
namespace {

// Whether a route exists depends on the machine; what comes back must be a
// usable address either way.
TEST(LocalAddress, IsAConcreteIpv4AddressOrNothing) {
  auto a = local_address();
  if (!a) GTEST_SKIP() << "no route to the public internet here";
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, a->c_str(), &parsed), 1) << *a;
  EXPECT_NE(parsed.s_addr, htonl(INADDR_ANY));
  EXPECT_EQ(a->find(':'), std::string::npos);
}

}  // namespace
}  // namespace tovra::lib
