// The token is never sent over plain http to a host that isn't loopback: a
// stand-in of the API on an address of a veth pair inside the sandbox sees
// no connection at all.
#include <gtest/gtest.h>

#include "host/do_client.h"
#include "host/tests/fake_cloud/fake_cloud.h"
#include "host/tests/test_files.h"

namespace tovra::host::e2e {
namespace {

TEST(PlainHttp, NonLoopbackBaseIsRefusedBeforeConnecting) {
  // Both ends live in the sandbox's own network namespace.
  testing_files::sh(
      "ip link add tovra-v0 type veth peer name tovra-v1 && ip addr add 192.0.2.1/24 dev tovra-v0 && "
      "ip link set tovra-v0 up && ip link set tovra-v1 up");
  fake_cloud::FakeCloud fake("192.0.2.1");
  fake.on("GET", "/v2/account", fake_cloud::HttpResponse(200, R"({"account":{}})"));
  ::setenv(digitalocean::kApiEnv, fake.base().c_str(), 1);
  digitalocean::Client client("dop_v1_secret");
  auto account = digitalocean::get_account(client);
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error().status, 0);
  EXPECT_EQ(account.error().id, "network");
  EXPECT_EQ(account.error().message, "refusing to send the token over plain http");
  EXPECT_EQ(fake.connections(), 0u);

  // The same stand-in on loopback is asked.
  fake_cloud::FakeCloud local;
  local.on("GET", "/v2/account", fake_cloud::HttpResponse(200, R"({"account":{}})"));
  ::setenv(digitalocean::kApiEnv, local.base().c_str(), 1);
  digitalocean::Client near("dop_v1_secret");
  EXPECT_TRUE(digitalocean::get_account(near).ok());
  EXPECT_EQ(local.connections(), 1u);
  ::unsetenv(digitalocean::kApiEnv);
}

}  // namespace
}  // namespace tovra::host::e2e
