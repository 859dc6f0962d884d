// A droplet created and set up end to end inside the sandbox: the API's
// stand-in checks the cloud-init text with a YAML parser, installs the host
// key it carries and the account key for root, and starts sshd on
// 127.0.0.1:22 once the droplet reports itself active (a private address
// first, 127.0.0.1 as the public one). The setup then runs for real.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <mutex>

#include "host/do_droplet.h"
#include "host/hosted_servers.h"
#include "host/install.h"
#include "host/server_programs.h"
#include "host/tests/fake_cloud/droplet_world.h"
#include "proto/json_value.h"
#include "service_stand_ins.h"
#include "sshd_fixture.h"

namespace tovra::host::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using digitalocean::DropletRequest;
using fake_cloud::DropletWorld;
using fake_cloud::FakeCloud;

const fs::path kHostKey = "/run/droplet/host_ed25519";

constexpr const char* kCheckUserData = R"PY(
import sys, yaml
data = yaml.safe_load(open(sys.argv[1]))
assert set(data) == {"ssh_deletekeys", "ssh_genkeytypes", "ssh_keys"}, data
assert data["ssh_deletekeys"] is True and data["ssh_genkeytypes"] == []
keys = data["ssh_keys"]
assert set(keys) == {"ed25519_private", "ed25519_public"}, keys
assert keys["ed25519_private"].startswith("-----BEGIN OPENSSH PRIVATE KEY-----\n")
open(sys.argv[2], "w").write(keys["ed25519_private"])
print(keys["ed25519_public"])
)PY";

// A text member of a JSON object's text.
std::string member(const std::string& json_text, const std::string& key) {
  json::Arena arena;
  json::Value v;
  if (!json::parse(json_text, arena, v).ok()) return "";
  const json::Value* m = v.find(key);
  return m != nullptr && m->kind() == json::Kind::Text ? std::string(m->as_text()) : std::string();
}

class Droplets : public ::testing::Test {
 protected:
  void SetUp() override {
    install_service_stand_ins();
    programs_ = temp_dir();
    put(TOVRA_SERVER_PROGRAM, programs_ / "tovra-server-linux-x86_64", 0755);
    data_dir_ = temp_dir() / "data";
    ::setenv(digitalocean::kApiEnv, fake_.base().c_str(), 1);
    fs::create_directories(kHostKey.parent_path());
    fs::create_directories("/root/.ssh");
    timing_.droplet_poll = 100ms;
    timing_.retry_pause = 200ms;
    timing_.probe_pause = 200ms;
    timing_.droplet_login_window = 60s;

    std::lock_guard lock(world_.mu);
    world_.polls_before_active = 3;
    world_.on_order = [this](const std::string& body) { check_order(body); };
    world_.on_active = [this] { start_sshd(); };
  }
  void TearDown() override { ::unsetenv(digitalocean::kApiEnv); }

  // What a droplet's first boot does with the order.
  void check_order(const std::string& body) {
    std::lock_guard lock(mu_);
    const std::string user_data = member(body, "user_data");
    EXPECT_TRUE(user_data.starts_with("#cloud-config\n")) << user_data;
    const fs::path file = temp_dir() / "user-data";
    std::ofstream(file) << user_data;
    const std::string script = (temp_dir() / "check.py").string();
    std::ofstream(script) << kCheckUserData;
    public_line_ = sh(fmt::format("python3 {} {} {}", script, file.string(), kHostKey.string()));
    fs::permissions(kHostKey, fs::perms(0600));
    std::string posted;
    {
      std::lock_guard wl(world_.mu);
      if (!world_.posted_keys.empty()) posted = world_.posted_keys.back();
    }
    std::ofstream("/root/.ssh/authorized_keys", std::ios::app) << member(posted, "public_key") << "\n";
  }
  void start_sshd() {
    std::lock_guard lock(mu_);
    sshd_ = std::make_unique<Sshd>(SshdLogin::Password, 22, kHostKey);
  }

  DropletRequest request() const {
    return DropletRequest{"dop_v1_tok", "Friday Night Games!", "fra1", "s-1vcpu-1gb", "1 GB", "Frankfurt 1",
                          std::nullopt, 6};
  }
  static std::vector<std::string> steps_of(const JobSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& st : s.steps) out.push_back(st.text);
    return out;
  }
  static const SetupDone* done_of(const JobSnapshot& s) {
    if (s.result && std::holds_alternative<SetupDone>(*s.result)) return &std::get<SetupDone>(*s.result);
    ADD_FAILURE() << (s.result ? std::get<HostError>(*s.result).message : "no result") << "\n"
                  << ::testing::PrintToString(s.log);
    return nullptr;
  }

  FakeCloud fake_;
  DropletWorld world_{fake_};
  Timing timing_;
  fs::path programs_, data_dir_;
  std::mutex mu_;  // guards sshd_ and public_line_ (the fake's thread sets them)
  std::unique_ptr<Sshd> sshd_;
  std::string public_line_;
};

TEST_F(Droplets, CreatedAndSetUpWithTheFirstLoginPinned) {
  // The states of the record as the job's repaints see them.
  std::vector<std::string> states;
  Job job([&] {
    const auto records = HostedServer::load_all(data_dir_);
    if (records.empty()) return;
    const std::string state = fmt::format("{}|{}|{}", records[0].host, records[0].installed, records[0].name);
    if (states.empty() || states.back() != state) states.push_back(state);
  });
  digitalocean::create_server(request(), data_dir_, programs_, job, timing_);
  const auto snap = job.snapshot();
  const SetupDone* done = done_of(snap);
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->reachable);
  EXPECT_EQ(done->name, "Friday Night Games!");
  ASSERT_TRUE(done->droplet.has_value());
  EXPECT_EQ(done->droplet->name, "tovra-friday-night-games");
  EXPECT_EQ(done->droplet->address, "127.0.0.1");
  EXPECT_EQ(done->droplet->id, DropletWorld::kDropletId);

  const std::string size = install::megabytes(fs::file_size(programs_ / "tovra-server-linux-x86_64"));
  EXPECT_EQ(steps_of(snap),
            (std::vector<std::string>{"Adding Tovra's SSH key to your DigitalOcean account",
                                      "Creating a 1 GB server in Frankfurt 1 ($6.00/month)",
                                      "Waiting for the server to start", "Connecting to 127.0.0.1",
                                      "Checking the server", "Uploading Tovra Server (" + size + " MB)",
                                      "Installing the Tovra server program", "Setting up the community",
                                      "Letting Tovra through the firewall (UDP port 7766)", "Starting the server",
                                      "Checking that friends can reach it"}));
  EXPECT_EQ(states, (std::vector<std::string>{"|false|Friday Night Games!", "127.0.0.1|false|Friday Night Games!",
                                              "127.0.0.1|true|Friday Night Games!"}));

  const auto records = HostedServer::load_all(data_dir_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].invite_link, done->invite_link);
  EXPECT_EQ(records[0].region, "fra1");
  EXPECT_EQ(records[0].size, "s-1vcpu-1gb");
  // The host key made for the droplet is the one sshd serves, and the first
  // login was pinned to it.
  {
    std::lock_guard lock(mu_);
    ASSERT_NE(sshd_, nullptr);
    EXPECT_EQ(records[0].host_key, sshd_->fingerprint());
  }
  EXPECT_NE(std::find(snap.log.begin(), snap.log.end(), "Server key: " + records[0].host_key.value_or("?")),
            snap.log.end());
  EXPECT_NE(std::find(snap.log.begin(), snap.log.end(), "The server's address is 127.0.0.1."), snap.log.end());

  // The order: exactly the nine keys, in order.
  std::lock_guard lock(world_.mu);
  ASSERT_EQ(world_.orders.size(), 1u);
  json::Arena arena;
  json::Value order;
  ASSERT_TRUE(json::parse(world_.orders[0], arena, order).ok());
  std::vector<std::string> keys;
  for (const auto& m : order.members()) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"backups", "image", "ipv6", "monitoring", "name", "region", "size",
                                            "ssh_keys", "user_data"}));
  EXPECT_EQ(member(world_.orders[0], "name"), "tovra-friday-night-games");
}

TEST_F(Droplets, SetUpAgainAfterAFailedSetup) {
  {
    std::lock_guard lock(world_.mu);
    world_.on_active = nullptr;  // sshd comes later than the login window
  }
  timing_.droplet_login_window = 1s;
  Job first(nullptr);
  digitalocean::create_server(request(), data_dir_, programs_, first, timing_);
  const auto failed = first.snapshot();
  ASSERT_TRUE(failed.result && std::holds_alternative<HostError>(*failed.result));
  const HostError error = std::get<HostError>(*failed.result);
  ASSERT_TRUE(error.droplet.has_value());
  EXPECT_EQ(error.droplet->address, "127.0.0.1");
  auto records = HostedServer::load_all(data_dir_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].host, "127.0.0.1");
  EXPECT_FALSE(records[0].installed);

  start_sshd();
  Job again(nullptr);
  digitalocean::retry_setup(*error.droplet, "Friday Night Games!", data_dir_, programs_, again, std::nullopt, timing_);
  const auto again_snap = again.snapshot();
  const SetupDone* done = done_of(again_snap);
  ASSERT_NE(done, nullptr);
  records = HostedServer::load_all(data_dir_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].installed);
  EXPECT_EQ(records[0].invite_link, done->invite_link);
  EXPECT_EQ(records[0].region, "fra1");

  // Without its record it runs unpinned and writes a new one.
  ASSERT_TRUE(HostedServer::save_all(data_dir_, {}).ok());
  Job third(nullptr);
  digitalocean::retry_setup(*error.droplet, "Friday Night Games!", data_dir_, programs_, third, std::nullopt, timing_);
  const auto third_snap = third.snapshot();
  ASSERT_NE(done_of(third_snap), nullptr);
  records = HostedServer::load_all(data_dir_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].provider, "digitalocean");
  EXPECT_EQ(records[0].droplet_id, DropletWorld::kDropletId);
  EXPECT_EQ(records[0].host, "127.0.0.1");
  EXPECT_EQ(records[0].port, 7766);
  EXPECT_TRUE(records[0].installed);
  EXPECT_FALSE(records[0].host_key.has_value());
  EXPECT_EQ(records[0].ssh_user, "");
}

}  // namespace
}  // namespace tovra::host::e2e
