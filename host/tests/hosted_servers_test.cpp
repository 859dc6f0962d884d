// hosted-servers.json: strict reading, the file's exact layout, the matching
// rules of upsert, and damaged files left untouched.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "host/hosted_servers.h"
#include "host/tests/test_files.h"

namespace tovra::host {
namespace {

namespace fs = std::filesystem;
using testing_files::read_all;
using testing_files::temp_dir;
using testing_files::write_file;

// A server without droplet data: droplet_id, region and size keep their defaults.
HostedServer own(std::string host, std::uint16_t port, std::string name = "Club") {
  HostedServer s;
  s.name = std::move(name);
  s.host = std::move(host);
  s.port = port;
  s.provider = "ssh";
  s.ssh_user = "root";
  s.ssh_port = 22;
  s.installed = true;
  return s;
}

// Builds on own() with port 7766, so a droplet and an own server with the same host and that port
// share an address. The upsert cases rely on this.
HostedServer droplet(std::uint64_t id, std::string host, std::string name = "Drop") {
  HostedServer s = own(std::move(host), 7766, std::move(name));
  s.provider = "digitalocean";
  s.droplet_id = id;
  s.region = "fra1";
  s.size = "s-1vcpu-1gb";
  s.installed = false;
  return s;
}

TEST(HostedServers, EmptyListLayout) {
  EXPECT_EQ(hosted::format(Records{}), "{\n  \"servers\": []\n}");
  // Neither "a" nor "b" exists yet, so saving has to create the whole chain of folders.
  const fs::path dir = temp_dir() / "a" / "b";
  ASSERT_TRUE(HostedServer::save_all(dir, {}).ok());
  EXPECT_EQ(read_all(dir / kHostedServersFile), "{\n  \"servers\": []\n}");
}

TEST(HostedServers, RecordLayoutWithEveryKeyInOrder) {
  HostedServer s = droplet(5, "203.0.113.9");
  // The tab and the quotes must come out escaped, while the é stays as plain UTF-8.
  s.name = "Tab\t\"Q\" é";
  s.invite_link = "tovra://203.0.113.9/abc/xyz";
  // Negative, to show that the time is written and read as a signed number.
  s.created_ms = -12;
  const std::string expected =
      "{\n"
      "  \"servers\": [\n"
      "    {\n"
      "      \"name\": \"Tab\\t\\\"Q\\\" é\",\n"
      "      \"host\": \"203.0.113.9\",\n"
      "      \"port\": 7766,\n"
      "      \"provider\": \"digitalocean\",\n"
      "      \"ssh_user\": \"root\",\n"
      "      \"ssh_port\": 22,\n"
      "      \"droplet_id\": 5,\n"
      "      \"region\": \"fra1\",\n"
      "      \"size\": \"s-1vcpu-1gb\",\n"
      "      \"invite_link\": \"tovra://203.0.113.9/abc/xyz\",\n"
      "      \"host_key\": null,\n"
      "      \"created_ms\": -12,\n"
      "      \"installed\": false\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(hosted::format(Records{{s}}), expected);
  // Reading the text back must give an equal record. This includes the unset host_key, written as
  // null, although null is refused for a name.
  auto back = hosted::parse(expected);
  ASSERT_TRUE(back.ok()) << back.error().full();
  ASSERT_EQ(back->servers.size(), 1u);
  EXPECT_EQ(back->servers[0], s);
}

TEST(HostedServers, AbsentKeysTakeTheirDefaults) {
  // Whitespace around the document and unknown keys are accepted, and a missing "servers" counts
  // as an empty list.
  for (const char* text : {"{}", " \n{\"other\": [1]}\t", "{\"servers\": []}"}) {
    auto r = hosted::parse(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_TRUE(r->servers.empty()) << text;
  }
  auto one = hosted::parse("{\"servers\": [{\"extra\": {\"deep\": [1, 2]}}]}");
  ASSERT_TRUE(one.ok()) << one.error().full();
  ASSERT_EQ(one->servers.size(), 1u);
  // Unknown keys inside a record are skipped as well, nested values included, which leaves a
  // default record.
  EXPECT_EQ(one->servers[0], HostedServer{});
}

// Each text breaks one rule: no document, text after it, a repeated key, a port above 65535, a
// negative id, a fraction where an integer belongs, or a value of the wrong type. One bad field
// fails the whole parse; no record is salvaged from the rest.
TEST(HostedServers, DamagedTexts) {
  const char* cases[] = {
      "",
      "{\"servers\": []} x",
      "{\"servers\": [], \"servers\": []}",
      "{\"servers\": [{\"port\": 70000}]}",
      "{\"servers\": [{\"droplet_id\": -1}]}",
      "{\"servers\": [{\"ssh_port\": 22.0}]}",
      "{\"servers\": [{\"name\": null}]}",
      "{\"servers\": [{\"name\": \"a\", \"name\": \"b\"}]}",
      "{\"servers\": [{\"installed\": 1}]}",
      "{\"servers\": [[\"Club\"]]}",
      "{\"servers\": null}",
      "[]",
  };
  for (const char* text : cases) EXPECT_FALSE(hosted::parse(text).ok()) << text;
}

TEST(HostedServers, MissingFileIsEmptyAndTheFirstSaveMakesIt) {
  const fs::path dir = temp_dir() / "new";
  EXPECT_TRUE(HostedServer::load_all(dir).empty());
  ASSERT_TRUE(HostedServer::upsert(dir, own("a.example", 7766)).ok());
  EXPECT_EQ(HostedServer::load_all(dir), std::vector<HostedServer>{own("a.example", 7766)});
  // The temporary file must be gone after a successful save.
  EXPECT_FALSE(fs::exists(dir / "hosted-servers.tmp"));
}

TEST(HostedServers, DamagedFileIsNeverWrittenOver) {
  const fs::path dir = temp_dir();
  const std::string damaged = "{\"servers\": [{\"name\": \"Keep me\", \"port\": 70000}]}\n";
  write_file(dir / kHostedServersFile, damaged);
  // load_all gives an empty list for a damaged file just as for a missing one. upsert and
  // remove_droplet therefore have to tell the two apart, or they would replace the user's records
  // with a nearly empty list.
  EXPECT_TRUE(HostedServer::load_all(dir).empty());
  EXPECT_FALSE(HostedServer::upsert(dir, own("a.example", 7766)).ok());
  EXPECT_FALSE(HostedServer::remove_droplet(dir, 5).ok());
  EXPECT_EQ(read_all(dir / kHostedServersFile), damaged);
}

// Each case saves `before`, upserts `record` and expects exactly `after`, order included: a
// replaced record keeps its position and a new one goes to the end.
TEST(HostedServers, UpsertMatching) {
  struct Case {
    const char* what;
    std::vector<HostedServer> before;
    HostedServer record;
    std::vector<HostedServer> after;
  };
  HostedServer drop5_filled = droplet(5, "198.51.100.7", "Filled");
  const Case cases[] = {
      {"a droplet without address, twice, stays one", {droplet(5, "")}, droplet(5, "", "Again"),
       {droplet(5, "", "Again")}},
      {"the same droplet with its address replaces it", {droplet(5, "")}, drop5_filled, {drop5_filled}},
      {"a droplet by address replaces an own server there", {own("198.51.100.7", 7766)}, drop5_filled,
       {drop5_filled}},
      {"a droplet does not take another droplet's place by address", {droplet(4, "198.51.100.7")}, drop5_filled,
       {droplet(4, "198.51.100.7"), drop5_filled}},
      {"an own server replaces a droplet record on the same host and port", {droplet(5, "198.51.100.7")},
       own("198.51.100.7", 7766, "Mine"), {own("198.51.100.7", 7766, "Mine")}},
      {"other UDP port: both kept", {own("h.example", 7766)}, own("h.example", 7767),
       {own("h.example", 7766), own("h.example", 7767)}},
      {"hosts compare byte for byte", {own("H.example", 7766)}, own("h.example", 7766),
       {own("H.example", 7766), own("h.example", 7766)}},
      {"no droplet and no host matches nothing", {own("", 7766)}, own("", 7766), {own("", 7766), own("", 7766)}},
      {"the first match in file order is replaced", {own("h.example", 7766, "1"), own("h.example", 7766, "2")},
       own("h.example", 7766, "3"), {own("h.example", 7766, "3"), own("h.example", 7766, "2")}},
  };
  for (const auto& c : cases) {
    // A new folder per case, so no case sees the records of the one before.
    const fs::path dir = temp_dir();
    // save_all writes the list as given, without merging; the case with two equal addresses needs
    // that.
    ASSERT_TRUE(HostedServer::save_all(dir, c.before).ok());
    ASSERT_TRUE(HostedServer::upsert(dir, c.record).ok()) << c.what;
    EXPECT_EQ(HostedServer::load_all(dir), c.after) << c.what;
  }
}

TEST(HostedServers, RemoveDroplet) {
  const fs::path dir = temp_dir();
  // Droplet 5 is listed twice, and both records must go while the others keep their order.
  const std::vector<HostedServer> list{droplet(5, "a"), own("b", 7766), droplet(6, "c"), droplet(5, "d")};
  ASSERT_TRUE(HostedServer::save_all(dir, list).ok());
  const std::string before = read_all(dir / kHostedServersFile);
  // An unknown id is a success, not an error, and leaves the file's bytes as they were.
  ASSERT_TRUE(HostedServer::remove_droplet(dir, 9).ok());
  EXPECT_EQ(read_all(dir / kHostedServersFile), before);
  ASSERT_TRUE(HostedServer::remove_droplet(dir, 5).ok());
  EXPECT_EQ(HostedServer::load_all(dir), (std::vector<HostedServer>{own("b", 7766), droplet(6, "c")}));
}

// Four threads with ten ports each make 40 different addresses, so no upsert may replace another's
// record. An upsert reads the list, changes it and writes it back; if two of these overlapped, the
// later write would drop the earlier record and the count would fall below 40.
TEST(HostedServers, ConcurrentUpsertsLoseNothing) {
  const fs::path dir = temp_dir();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while threads run; `dir` can be a
    // reference, as the threads are joined before it goes away.
    threads.emplace_back([&dir, t] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(HostedServer::upsert(dir, own(fmt::format("h{}", t), static_cast<std::uint16_t>(i + 1))).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(HostedServer::load_all(dir).size(), 40u);
}

TEST(HostedServers, UnwritableFolderFailsAndKeepsTheFile) {
  const fs::path dir = temp_dir();
  ASSERT_TRUE(HostedServer::save_all(dir, {own("a", 1)}).ok());
  // A folder in the temporary file's place makes writing it fail.
  fs::create_directories(dir / "hosted-servers.tmp" / "x");
  // The inner folder "x" keeps the obstacle from being empty, so a plain remove can't clear it out
  // of the way.
  auto st = HostedServer::upsert(dir, own("b", 2));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().full().find("writing " + (dir / "hosted-servers.tmp").string()), std::string::npos)
      << st.error().full();
  // The failure comes before the real file is touched, so the old list is still complete.
  EXPECT_EQ(HostedServer::load_all(dir), std::vector<HostedServer>{own("a", 1)});
}

}  // namespace
}  // namespace tovra::host
