// Profile, mutes and volumes: what is saved at once, what is mirrored, what
// the server and the other people see.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "engine_fixture.h"
#include "proto/crypto/digest.h"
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
    auto st = e.record()->state.read();
    EXPECT_EQ(st->user_volumes, saved.user_volumes);
    EXPECT_EQ(st->stream_volumes, saved.stream_volumes);
  }
  // Not a number, or infinite: nothing changes and nothing is saved.
  const auto before = file_id(tmp.path() / "config.json");
  e.set_user_volume("U", std::numeric_limits<float>::quiet_NaN());
  e.set_stream_volume("U", std::numeric_limits<float>::infinity());
  EXPECT_EQ(file_id(tmp.path() / "config.json"), before);
  auto st = e.record()->state.read();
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
    auto st = e.record()->state.read();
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
  auto st = e.record()->state.read();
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
  EXPECT_EQ(e.record()->state.read()->display_name, "Ann Lee");

  const auto before = file_id(tmp.path() / "config.json");
  e.update_profile("\u200b\u00ad\t \u2060");
  EXPECT_EQ(file_id(tmp.path() / "config.json"), before);
  EXPECT_EQ(e.record()->state.read()->display_name, "Ann Lee");
}

TEST(Profile, OwnAvatarWithoutFileIsNone) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  EXPECT_FALSE(e.own_avatar());
  testing::write_file(tmp.path() / "avatar.png", "\x89PNG");
  ASSERT_TRUE(e.own_avatar());
  EXPECT_EQ(e.own_avatar()->bytes, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
}

TEST(Profile, OwnAvatarIsReadOnceAndAgainWhenTheFileChanges) {
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  testing::write_file(tmp.path() / "avatar.png", "\x89PNG one");
  const auto first = e.own_avatar();
  ASSERT_TRUE(first);
  // Asked every frame: the kept picture, not a new read.
  for (int frame = 0; frame < 40; ++frame) EXPECT_EQ(e.own_avatar().get(), first.get());

  // Another file in its place (as a save writes it: a new file renamed over).
  testing::write_file(tmp.path() / "avatar.new", "\x89PNG second");
  std::filesystem::rename(tmp.path() / "avatar.new", tmp.path() / "avatar.png");
  ASSERT_TRUE(e.own_avatar());
  EXPECT_EQ(std::string(e.own_avatar()->bytes.begin(), e.own_avatar()->bytes.end()), "\x89PNG second");
  EXPECT_NE(e.own_avatar()->digest, first->digest);

  e.set_avatar(Bytes{0x89, 'P', 'N', 'G', '3'});
  EXPECT_EQ(e.own_avatar()->bytes, (Bytes{0x89, 'P', 'N', 'G', '3'}));
  e.set_avatar(std::nullopt);
  EXPECT_FALSE(e.own_avatar());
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

// A few hundred bytes that every image check takes for a PNG.
Bytes png(std::uint8_t salt) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 8, 0, 0, 0, 8};
  for (int i = 0; i < 300; ++i) b.push_back(static_cast<std::uint8_t>(i * 13 + salt));
  return b;
}

// The pictures a real server has stored (its files folder).
std::vector<std::filesystem::path> stored_files(const ServerProcess& server) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(server.data() / "files", ec))
    if (e.is_regular_file() && e.path().filename().string().find('.') == std::string::npos) out.push_back(e.path());
  return out;
}

std::optional<std::string> own_avatar_on(const Engine& e, const std::string& key) {
  auto st = e.record()->state.read();
  const auto* s = st->find_server(key);
  if (!s || !s->me) return std::nullopt;
  return s->me->avatar;
}

TEST(ProfileWithServer, PictureOnEveryServer) {
  // Declared first, so it outlives the engines: an engine dropped while it
  // retries a stopped server would leave its login attempt behind.
  ServerProcess second("Second Club");
  TwoPeople p;  // A owns the first server; B is a member there
  auto k2 = p.a.join(second.owner_link());
  ASSERT_TRUE(k2.ok()) << k2.message();
  const std::string key2 = *k2;
  ASSERT_TRUE(eventually([&] { return is(status_of(p.a, key2), state::ConnState::Connected); }));

  const Bytes picture = png(1);
  const std::string id = crypto::sha256_hex(p.id_a, crypto::ByteView(std::span(picture)));
  p.a.set_avatar(picture);
  const auto file = p.tmp_a.path() / "avatar.png";
  EXPECT_EQ(read_file(file), std::string(picture.begin(), picture.end()));
  EXPECT_EQ(testing::mode_of(file), 0600u);
  // In the cache of both servers at once: never downloaded back.
  for (const auto& key : {p.key, key2}) {
    std::lock_guard lock(p.a.record()->files_mu);
    auto got = p.a.record()->files.get(key, id);
    ASSERT_EQ(got.kind, state::FileState::Kind::Ready);
    EXPECT_EQ(*got.bytes, picture);
  }
  // One upload per server, stored under the id that B sees.
  ASSERT_TRUE(eventually([&] { return own_avatar_on(p.a, p.key) == id && own_avatar_on(p.a, key2) == id; }));
  ASSERT_TRUE(eventually([&] {
    auto st = p.b.record()->state.read();
    const auto* m = st->find_server(p.key)->member(p.id_a);
    return m && m->avatar == id;
  }));
  ASSERT_EQ(stored_files(p.server).size(), 1u);
  ASSERT_EQ(stored_files(second).size(), 1u);
  EXPECT_EQ(stored_files(p.server)[0].filename(), id);
  struct stat before {};
  ASSERT_EQ(::stat(stored_files(p.server)[0].c_str(), &before), 0);

  // The same bytes again: nothing is uploaded.
  p.a.set_avatar(picture);
  std::this_thread::sleep_for(500ms);
  struct stat after {};
  ASSERT_EQ(::stat(stored_files(p.server)[0].c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(p.a.record()->state.read()->notices.empty());

  // No picture: both servers drop it.
  p.a.set_avatar(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(eventually([&] { return !own_avatar_on(p.a, p.key) && !own_avatar_on(p.a, key2); }));
}

// A recording server with pictures, that shows the own member with
// `avatar`.
ev::Ready ready_with_avatar(std::optional<std::string> avatar) {
  ev::Ready r = ScriptedConn::ready_event();
  r.features = {"avatars"};
  r.me.avatar = std::move(avatar);
  return r;
}

TEST(Profile, NoPictureIsSentOnlyWhereOneExists) {
  RecordingServer with(ready_with_avatar("0123"));
  RecordingServer without(ready_with_avatar(std::nullopt));
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  std::vector<std::string> keys;
  for (auto* s : {&with, &without}) {
    auto k = e.join(s->link());
    ASSERT_TRUE(k.ok()) << k.message();
    keys.push_back(*k);
  }
  ASSERT_TRUE(eventually([&] { return with.recorder().count<req::SetAvatar>() == 1; }));  // the login's sync
  e.set_avatar(std::nullopt);
  ASSERT_TRUE(eventually([&] { return with.recorder().count<req::SetAvatar>() == 2; }));
  for (const auto& k : keys) e.send(k, req::Ping{});
  ASSERT_TRUE(eventually([&] { return without.recorder().count<req::Ping>() == 1; }));
  EXPECT_EQ(without.recorder().requests(), (std::vector<Request>{req::Ping{}}));
}

TEST(Profile, PictureThatCannotBeSavedTellsNoServer) {
  RecordingServer server(ready_with_avatar("0123"));
  TempDir tmp;
  Engine e = start_engine(test_options(tmp.path()));
  auto key = e.join(server.link());
  ASSERT_TRUE(key.ok()) << key.message();
  ASSERT_TRUE(eventually([&] { return server.recorder().count<req::SetAvatar>() == 1; }));  // the login's sync

  // A folder with something in it stands where the picture goes.
  std::filesystem::create_directory(tmp.path() / "avatar.png");
  testing::write_file(tmp.path() / "avatar.png" / "keep", "x");
  e.set_avatar(png(2));
  {
    auto st = e.record()->state.read();
    ASSERT_EQ(st->notices.size(), 1u);
    EXPECT_EQ(st->notices[0].text.rfind("Couldn't save your picture: ", 0), 0u) << st->notices[0].text;
    EXPECT_TRUE(st->notices[0].error);
  }
  EXPECT_EQ(read_file(tmp.path() / "avatar.png" / "keep"), "x");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "avatar.tmp"));
  e.send(*key, req::Ping{});
  ASSERT_TRUE(eventually([&] { return server.recorder().count<req::Ping>() == 1; }));
  EXPECT_EQ(server.recorder().count<req::SetAvatar>(), 1);
}

}  // namespace
}  // namespace tovra::enginetest
