// Profile, mutes and volumes: what is saved at once, what is mirrored, what
// the server and the other people see.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "engine_fixture.h"
#include "recording_server.h"
#include "two_people.h"

namespace tovra::enginetest {
namespace {

using testing::read_file;

// The file's inode and bytes: a save replaces the file (a new inode).
std::pair<ino_t, std::string> file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, {}};
  return {st.st_ino, read_file(path)};
}

TEST(Profile, VolumesAreClampedSavedAndMirrored) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  e.set_user_volume("U", 2.5f);
  e.set_stream_volume("U", -1.0f);
  e.set_user_volume("V", 0.25f);
  auto saved = Config::load(tmp.path());
  EXPECT_EQ(saved.user_volumes, (std::unordered_map<std::string, float>{{"U", 2.0f}, {"V", 0.25f}}));
  EXPECT_EQ(saved.stream_volumes, (std::unordered_map<std::string, float>{{"U", 0.0f}}));
  {
    auto st = e.shared()->state.read();
    EXPECT_EQ(st->user_volumes, saved.user_volumes);
    EXPECT_EQ(st->stream_volumes, saved.stream_volumes);
  }
  // Not a number, or infinite: nothing changes and nothing is saved.
  const auto before = file_id(tmp.path() / "config.json");
  e.set_user_volume("U", std::numeric_limits<float>::quiet_NaN());
  e.set_stream_volume("U", std::numeric_limits<float>::infinity());
  EXPECT_EQ(file_id(tmp.path() / "config.json"), before);
  auto st = e.shared()->state.read();
  EXPECT_EQ(st->user_volumes.at("U"), 2.0f);
  EXPECT_EQ(st->stream_volumes.at("U"), 0.0f);
}

TEST(Profile, MutesKeepAnEmptiedChannelSet) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  e.set_muted("S", 5, true);
  e.set_muted("S", std::nullopt, true);
  {
    auto saved = Config::load(tmp.path());
    EXPECT_EQ(saved.muted_channels.at("S"), (std::unordered_set<std::int64_t>{5}));
    EXPECT_EQ(saved.muted_servers, (std::unordered_set<std::string>{"S"}));
    auto st = e.shared()->state.read();
    EXPECT_TRUE(st->is_muted("S", 9));
    EXPECT_EQ(st->muted_channels.count({"S", 5}), 1u);
  }
  e.set_muted("S", 5, false);
  e.set_muted("S", std::nullopt, false);
  // Unmuting what was never muted still saves.
  e.set_muted("T", 1, false);
  auto saved = Config::load(tmp.path());
  ASSERT_EQ(saved.muted_channels.count("S"), 1u);
  EXPECT_TRUE(saved.muted_channels.at("S").empty());
  EXPECT_EQ(saved.muted_channels.count("T"), 0u);
  EXPECT_TRUE(saved.muted_servers.empty());
  auto st = e.shared()->state.read();
  EXPECT_TRUE(st->muted_channels.empty());
  EXPECT_FALSE(st->is_muted("S", 5));
}

TEST(Profile, NameIsCleanedAndInvisibleNamesChangeNothing) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  e.update_profile(std::string(40, 'x'));
  EXPECT_EQ(Config::load(tmp.path()).display_name, std::string(32, 'x'));
  e.update_profile("  Ann   Lee  ");
  EXPECT_EQ(Config::load(tmp.path()).display_name, "Ann Lee");
  EXPECT_EQ(e.shared()->state.read()->display_name, "Ann Lee");

  const auto before = file_id(tmp.path() / "config.json");
  e.update_profile("\u200b\u00ad\t \u2060");
  EXPECT_EQ(file_id(tmp.path() / "config.json"), before);
  EXPECT_EQ(e.shared()->state.read()->display_name, "Ann Lee");
}

TEST(Profile, OwnAvatarWithoutFileIsNone) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  EXPECT_FALSE(e.own_avatar());
  testing::write_file(tmp.path() / "avatar.png", "\x89PNG");
  EXPECT_EQ(e.own_avatar(), (std::optional<std::vector<std::uint8_t>>{{0x89, 'P', 'N', 'G'}}));
}

TEST(ProfileWithServer, NewNameReachesTheOtherMember) {
  TwoPeople p;
  p.a.update_profile("  Ann   Lee  ");
  EXPECT_EQ(Config::load(p.tmp_a.path()).display_name, "Ann Lee");
  EXPECT_TRUE(p.until(p.b, [&](const auto& s) {
    const auto* m = s.member(p.id_a);
    return m && m->name == "Ann Lee";
  }));
}

TEST(Profile, InvisibleNameIsNeverSent) {
  RecordingServer server(ScriptedConn::ready_event());
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  auto key = e.join(server.link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(eventually([&] { return is(status_of(e, *key), state::ConnState::Connected); }));
  e.update_profile("\u200b");
  e.update_profile(" Ann ");
  ASSERT_TRUE(eventually([&] { return server.recorder().count<req::UpdateProfile>() > 0; }));
  EXPECT_EQ(server.recorder().requests(), (std::vector<Request>{req::UpdateProfile{"Ann"}}));
}

}  // namespace
}  // namespace tovra::enginetest
