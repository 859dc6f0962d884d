// Droplet names, the cloud-init text and the order body; ordering against
// the local stand-in of the API up to the hand-over (the SSH part runs in
// the sandbox tests): an account key found again, polling that waits or
// gives up, a stop before ordering, deletion.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "host/do_droplet.h"
#include "host/hosted_servers.h"
#include "host/tests/fake_cloud/droplet_world.h"
#include "host/tests/test_files.h"

namespace tovra::host::digitalocean {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_cloud::DropletWorld;
using fake_cloud::FakeCloud;
using fake_cloud::HttpResponse;

TEST(DropletName, Slugs) {
  struct Case {
    std::string server;
    std::string droplet;
  };
  const Case cases[] = {
      {"Friday Night Games!", "tovra-friday-night-games"},
      {"  --- !!! ...", "tovra-server"},
      {"日本語のサーバー", "tovra-server"},
      {"", "tovra-server"},
      {std::string(60, 'a'), "tovra-" + std::string(34, 'a')},
      {std::string(33, 'a') + " bcd", "tovra-" + std::string(33, 'a')},
      {"İstanbul", "tovra-i-stanbul"},
      {"\u212Aelvin", "tovra-kelvin"},
      {"Ünïcode Fans 2", "tovra-n-code-fans-2"},
  };
  for (const auto& c : cases) {
    const std::string name = droplet_name(c.server);
    EXPECT_EQ(name, c.droplet) << c.server;
    EXPECT_LE(name.size(), 40u);
  }
}

TEST(DropletOrder, CloudInitAndBody) {
  keys::DropletHostKey key{SecretText("-----BEGIN OPENSSH PRIVATE KEY-----\r\nAAAA\nBBBB\n-----END OPENSSH PRIVATE KEY-----\n"),
                           "ssh-ed25519 AAAAC3Nz", "SHA256:x"};
  const std::string user_data = cloud_init(key);
  EXPECT_EQ(user_data,
            "#cloud-config\n"
            "ssh_deletekeys: true\n"
            "ssh_genkeytypes: []\n"
            "ssh_keys:\n"
            "  ed25519_private: |\n"
            "    -----BEGIN OPENSSH PRIVATE KEY-----\n"
            "    AAAA\n"
            "    BBBB\n"
            "    -----END OPENSSH PRIVATE KEY-----\n"
            "  ed25519_public: ssh-ed25519 AAAAC3Nz\n");
  EXPECT_EQ(order_body("tovra-x", "fra1", "s-1vcpu-1gb", 9, "#c\n"),
            "{\n"
            "  \"backups\": false,\n"
            "  \"image\": \"ubuntu-24-04-x64\",\n"
            "  \"ipv6\": false,\n"
            "  \"monitoring\": false,\n"
            "  \"name\": \"tovra-x\",\n"
            "  \"region\": \"fra1\",\n"
            "  \"size\": \"s-1vcpu-1gb\",\n"
            "  \"ssh_keys\": [\n"
            "    9\n"
            "  ],\n"
            "  \"user_data\": \"#c\\n\"\n"
            "}");
}

class DropletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(kApiEnv, fake_.base().c_str(), 1);
    data_dir_ = testing_files::temp_dir();
    programs_ = testing_files::temp_dir();
    testing_files::write_file(programs_ / "tovra-server-linux-x86_64", "#!/bin/sh\n", 0755);
    timing_.droplet_poll = 50ms;
    // Generous: a start ends at its first active poll; the test of the
    // limit itself sets a short one.
    timing_.droplet_start_limit = 30s;
  }
  void TearDown() override { ::unsetenv(kApiEnv); }

  DropletRequest request(std::string size_text = "1 GB", std::string region_text = "Frankfurt 1") const {
    return DropletRequest{"dop_v1_tok", "Friday Night Games!", "fra1", "s-1vcpu-1gb", std::move(size_text),
                          std::move(region_text), std::nullopt, 6};
  }
  JobSnapshot create(const DropletRequest& r, bool stop_first = false) {
    Job job(nullptr);
    if (stop_first) job.request_stop();
    create_server(r, data_dir_, programs_, job, timing_);
    return job.snapshot();
  }
  static HostError error_of(const JobSnapshot& s) {
    EXPECT_TRUE(s.result && std::holds_alternative<HostError>(*s.result));
    return s.result && std::holds_alternative<HostError>(*s.result) ? std::get<HostError>(*s.result) : HostError("");
  }
  static std::vector<std::string> steps_of(const JobSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& st : s.steps) out.push_back(st.text);
    return out;
  }
  int requests_to(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& r : fake_.requests()) n += r.method == method && r.path() == path ? 1 : 0;
    return n;
  }

  FakeCloud fake_;
  DropletWorld world_{fake_};
  fs::path data_dir_, programs_;
  Timing timing_;
};

TEST_F(DropletTest, KeyAlreadyOnTheAccountIsReusedAndA401WhilePollingEndsAtOnce) {
  auto own = keys::load_or_create_own_key(data_dir_);
  ASSERT_TRUE(own.ok());
  const std::string blob = own->public_line.substr(12, own->public_line.find(' ', 12) - 12);
  {
    std::lock_guard lock(world_.mu);
    world_.key_post_status = 422;
    world_.listed_keys = {{7, "ssh-ed25519 AAAAsomethingelse me@laptop"}, {9, "ssh-ed25519 " + blob + " renamed"}};
    world_.poll_answers.push_back(HttpResponse(401, R"({"id":"unauthorized","message":"Unable to authenticate you"})"));
  }
  const auto snap = create(request());
  const HostError e = error_of(snap);
  EXPECT_EQ(e.message, "DigitalOcean didn't accept the token.");
  ASSERT_TRUE(e.droplet.has_value());
  EXPECT_EQ(e.droplet->id, DropletWorld::kDropletId);
  EXPECT_EQ(e.droplet->name, "tovra-friday-night-games");
  EXPECT_FALSE(e.droplet->address.has_value());
  std::lock_guard lock(world_.mu);
  ASSERT_EQ(world_.orders.size(), 1u);
  EXPECT_NE(world_.orders[0].find("\"ssh_keys\": [\n    9\n  ]"), std::string::npos) << world_.orders[0];
  EXPECT_EQ(world_.polls, 1);
  EXPECT_EQ(steps_of(snap), (std::vector<std::string>{"Adding Tovra's SSH key to your DigitalOcean account",
                                                      "Creating a 1 GB server in Frankfurt 1 ($6.00/month)",
                                                      "Waiting for the server to start"}));
  EXPECT_EQ(snap.log.front(), "Droplet tovra-friday-night-games (id 1001) created.");
}

TEST_F(DropletTest, OtherRefusalOfTheKeyWithoutAMatchIsReported) {
  {
    std::lock_guard lock(world_.mu);
    world_.key_post_status = 422;
    world_.listed_keys = {{7, "ssh-ed25519 AAAAsomethingelse me@laptop"}};
  }
  const HostError e = error_of(create(request()));
  EXPECT_EQ(e.message, "DigitalOcean refused (error 422): SSH Key is already in use on your account");
  EXPECT_FALSE(e.droplet.has_value());
  EXPECT_EQ(requests_to("POST", "/v2/droplets"), 0);
}

TEST_F(DropletTest, BusyOrFailingPollsWaitAndNoAddressGivesUp) {
  {
    std::lock_guard lock(world_.mu);
    world_.poll_answers.push_back(HttpResponse(429, R"({"id":"too_many_requests","message":"Slow down"})"));
    world_.poll_answers.push_back(HttpResponse(503, ""));
    world_.polls_before_active = 1'000'000;
  }
  timing_.droplet_start_limit = 2s;
  const auto snap = create(request("", ""));
  const HostError e = error_of(snap);
  EXPECT_EQ(e.message, "The server took too long to start.");
  EXPECT_EQ(e.advice, "Try the setup again in a minute, or delete the server and create a new one.");
  ASSERT_TRUE(e.droplet.has_value());
  EXPECT_FALSE(e.droplet->address.has_value());
  EXPECT_EQ(steps_of(snap)[1], "Creating a s-1vcpu-1gb server in fra1 ($6.00/month)");
  EXPECT_NE(std::find(snap.log.begin(), snap.log.end(), "(DigitalOcean error 429: Slow down; still waiting)"),
            snap.log.end());
  EXPECT_NE(std::find(snap.log.begin(), snap.log.end(), "(DigitalOcean error 503: ; still waiting)"),
            snap.log.end());
  // The ordered record stays for a retry or a deletion.
  const auto records = HostedServer::load_all(data_dir_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].droplet_id, DropletWorld::kDropletId);
  EXPECT_EQ(records[0].host, "");
  EXPECT_EQ(records[0].name, "Friday Night Games!");
  EXPECT_EQ(records[0].provider, "digitalocean");
  EXPECT_EQ(records[0].ssh_user, "root");
  EXPECT_EQ(records[0].ssh_port, 22);
  EXPECT_EQ(records[0].port, 7766);
  EXPECT_TRUE(records[0].host_key.has_value() && records[0].host_key->starts_with("SHA256:"));
  EXPECT_FALSE(records[0].installed);
}

TEST_F(DropletTest, StopBeforeOrderingOrdersNothing) {
  const HostError e = error_of(create(request(), true));
  EXPECT_EQ(e.message, "Stopped before creating a server.");
  EXPECT_FALSE(e.advice.has_value());
  EXPECT_FALSE(e.droplet.has_value());
  EXPECT_EQ(requests_to("POST", "/v2/droplets"), 0);
  EXPECT_TRUE(HostedServer::load_all(data_dir_).empty());
}

TEST_F(DropletTest, MissingServerProgramAsksNothing) {
  fs::remove(programs_ / "tovra-server-linux-x86_64");
  const HostError e = error_of(create(request()));
  EXPECT_NE(e.message.find("missing"), std::string::npos) << e.message;
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(DropletTest, DeleteRemovesTheRecordsOnlyWhenTheDropletIsGone) {
  HostedServer rec;
  rec.provider = "digitalocean";
  rec.droplet_id = DropletWorld::kDropletId;
  const std::vector<std::pair<int, bool>> cases{{403, false}, {204, true}, {404, true}};
  for (const auto& [status, removed] : cases) {
    ASSERT_TRUE(HostedServer::save_all(data_dir_, {rec}).ok());
    {
      std::lock_guard lock(world_.mu);
      world_.delete_status = status;
    }
    auto r = delete_server(" dop_v1_tok ", DropletWorld::kDropletId, data_dir_);
    EXPECT_EQ(r.ok(), removed) << status;
    EXPECT_EQ(HostedServer::load_all(data_dir_).empty(), removed) << status;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message, "This token isn't allowed to do that.");
      EXPECT_NE(r.error().advice.value_or("").find("Custom Scopes"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tovra::host::digitalocean
