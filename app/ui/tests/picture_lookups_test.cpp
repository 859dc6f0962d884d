#include "app/ui/picture_lookups.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "app/fixture/fake_engine.h"
#include "app/images/testing/test_pictures.h"
#include "app/testing/test_util.h"

namespace tovra::app {
namespace {

using namespace std::chrono_literals;
using images::test::Bytes;

class Recorder : public images::TextureUploader {
 public:
  images::TextureId upload(const std::string& name, const images::RgbaImage&) override {
    names.push_back(name);
    return next++;
  }
  void release(images::TextureId) override {}
  std::vector<std::string> names;
  images::TextureId next = 1;
};

constexpr std::string_view kFixture = R"({"servers": [
  {"key": "S1", "name": "One", "address": "h:1", "members": [{"user_id": "u1", "name": "Bob"}, {"user_id": "u2", "name": "Cy"}]},
  {"key": "S2", "name": "Two", "address": "h:2"}]})";

struct Lookups : ::testing::Test {
  void SetUp() override {
    auto made = FakeEngine::from_json(kFixture, dir.path());
    ASSERT_TRUE(made) << made.message();
    engine = *made;
    auto w = engine->shared().write();
    for (auto& s : w->servers) s.info.icon = "icon-file";
    w->servers[0].members["u1"].avatar = "ava-gif";
    servers = w->servers;
  }
  void serve(const std::string& server, const std::string& file, Bytes bytes) {
    engine->set_file(server, file, state::FileState::ready(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))));
  }
  PictureSource source(std::uint64_t frame, double time) {
    return PictureSource{*engine, cache, frame, time, [this](std::chrono::duration<double> d) { repaints.push_back(d.count()); }};
  }
  // Repeats a lookup at one frame until it gives a texture.
  template <class F>
  std::optional<TextureRef> until_drawn(F&& f) {
    for (int i = 0; i < 30000; ++i) {
      if (auto t = f()) return t;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  test::TempDir dir;
  std::shared_ptr<FakeEngine> engine;
  std::vector<state::ServerState> servers;
  Recorder up;
  images::ImageCache cache{up, nullptr};
  std::vector<double> repaints;
};

// File ids are each server's own: two servers giving one id keep two
// entries, and each shows its own picture (told apart by their sizes).
TEST_F(Lookups, TwoServersGivingOneIdKeepTwoEntries) {
  {
    auto w = engine->shared().write();
    w->servers[1].members["u1"].avatar = "ava-gif";
  }
  servers = engine->shared().read()->servers;
  const Bytes big = images::test::png_file(images::test::solid(300, 300, {1, 2, 3, 255}));
  const Bytes small = images::test::png_file(images::test::solid(20, 20, {9, 8, 7, 255}));
  for (const char* file : {"icon-file", "ava-gif", "emo"}) {
    serve("S1", file, big);
    serve("S2", file, small);
  }
  struct Case {
    const char* what;
    std::function<std::optional<TextureRef>(const state::ServerState&)> lookup;
    float first_side;
  };
  const Case cases[] = {
      {"icon", [&](const state::ServerState& s) { return server_icon_texture(source(1, 0), s); }, 256.f},
      {"avatar", [&](const state::ServerState& s) { return member_avatar_texture(source(1, 0), s, "u1"); }, 256.f},
      {"emoji", [&](const state::ServerState& s) { return image_texture(source(1, 0), s.key, "emo"); }, 128.f},
  };
  for (const Case& c : cases) {
    const std::size_t before = cache.size();
    auto a = until_drawn([&] { return c.lookup(servers[0]); });
    auto b = until_drawn([&] { return c.lookup(servers[1]); });
    ASSERT_TRUE(a && b) << c.what;
    EXPECT_NE(a->id, b->id) << c.what;
    EXPECT_EQ(a->size.x, c.first_side) << c.what;
    EXPECT_EQ(b->size.x, 20.f) << c.what;
    EXPECT_EQ(cache.size(), before + 2) << c.what;
  }
  EXPECT_NE(picture_key("file", "S1", "x"), picture_key("file", "S2", "x"));
  // The server key's length keeps a colon in a key or an id from joining
  // two different pairs into one key.
  EXPECT_NE(picture_key("av", "a:b", "c"), picture_key("av", "a", "b:c"));
}

TEST_F(Lookups, AnimatedEmojiMovesAndAvatarsStayOnTheirFirstFrame) {
  const Bytes gif = images::test::plain_gif(8, 8, 3, 5);  // 50 ms a frame
  serve("S1", "emo", gif);
  serve("S1", "ava-gif", gif);
  auto first = until_drawn([&] { return image_texture(source(1, 0.0), "S1", "emo"); });
  ASSERT_TRUE(first);
  auto later = image_texture(source(2, 0.06), "S1", "emo");
  ASSERT_TRUE(later);
  EXPECT_NE(first->id, later->id);
  ASSERT_FALSE(repaints.empty());
  EXPECT_NEAR(repaints.back(), 0.04, 1e-9);

  repaints.clear();
  auto av0 = until_drawn([&] { return member_avatar_texture(source(3, 0.0), servers[0], "u1"); });
  auto av1 = member_avatar_texture(source(4, 0.06), servers[0], "u1");
  ASSERT_TRUE(av0 && av1);
  EXPECT_EQ(av0->id, av1->id);
  EXPECT_TRUE(repaints.empty());
  EXPECT_FALSE(member_avatar_texture(source(4, 0), servers[0], "u2")) << "no avatar";
  EXPECT_FALSE(member_avatar_texture(source(4, 0), servers[0], "nobody"));
}

TEST_F(Lookups, FailedDownloadsAndMissingFilesGiveNothing) {
  engine->set_file("S1", "ava-gif", state::FileState::failed("gone"));
  for (std::uint64_t f = 1; f < 5; ++f) EXPECT_FALSE(member_avatar_texture(source(f, 0), servers[0], "u1"));
  engine->set_file("S1", "icon-file", state::FileState::loading());
  EXPECT_FALSE(server_icon_texture(source(5, 0), servers[0]));
  EXPECT_EQ(cache.size(), 0u) << "nothing is queued without bytes";
  EXPECT_FALSE(own_avatar_texture(source(5, 0)));
}

TEST_F(Lookups, ANewOwnPictureShowsUnderANewKey) {
  engine->set_own_avatar(images::test::png_file(images::test::solid(16, 16, {255, 0, 0, 255})));
  auto red = until_drawn([&] { return own_avatar_texture(source(1, 0)); });
  engine->set_own_avatar(images::test::png_file(images::test::solid(16, 16, {0, 0, 255, 255})));
  auto blue = until_drawn([&] { return own_avatar_texture(source(2, 0)); });
  ASSERT_TRUE(red && blue);
  EXPECT_NE(red->id, blue->id);
  ASSERT_EQ(up.names.size(), 2u);
  EXPECT_EQ(up.names[0].rfind("av:me:", 0), 0u);
  EXPECT_EQ(up.names[0].size(), 6u + 64u + 2u);
}

}  // namespace
}  // namespace tovra::app
